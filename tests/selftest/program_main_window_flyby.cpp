// The flyby timing and bucket checks run as the program: flybyopen on
// projects the window saved, with the editor's step timings asked for once;
// liveflyby and buckets on small generated XISF fields; inputs that cannot
// be used; report lines and exit codes asserted.
#include "tests/selftest/check_field.h"
#include "tests/selftest/run_program.h"

#include "app/dialogs.h"
#include "files/project_file.h"
#include "tests/mainwindow/star_field.h"

#include <QImage>
#include <QRegularExpression>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

// A project as a user saves one: the field opened in a window, optionally
// another view, a flyby path and a depth control changed, then "Save
// Project".
QString saveProject(const CheckProgram& program, const QString& name, const QString& script, bool depthChanged,
                    int view = -1) {
    // Declared before the window, so it is destroyed after it and outlasts the load, the save and
    // the window's own teardown.
    Dialogs::ScriptedAnswerer answers;
    MainWindow window;
    window.loadImageFromPath(writeCheckField(program, name + ".xisf"));
    // The default of -1 keeps the view the window opened with; 0 is a real view, hence the test
    // for >= 0.
    if (view >= 0) mwtest::showMode(window, view);
    if (!script.isEmpty()) window.flybyScriptText() = script;
    // The step is relative to the present value, so the control moves whatever its default is; a
    // slider stops at its maximum, so it needs room above that default.
    if (depthChanged) window.controls().smoothness->setValue(window.controls().smoothness->value() + 25);
    const QString path = program.path(name + ".qvproj");
    window.doSaveProject(path);
    return path;
}

// A text that ends in a newline splits into one empty entry too many, and only that one goes:
// "a\n\nb\n" gives "a", "", "b". Blank lines inside the report stay and count, and an empty text
// gives an empty list.
QStringList linesOf(const QString& text) {
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Each line of the text matched by the pattern at the same place.
void expectLines(const QString& text, const std::vector<const char*>& patterns) {
    const QStringList lines = linesOf(text);
    // The counts must agree before the loop indexes the lines by pattern number. A failed ASSERT
    // returns from this helper only, so the calling test runs on.
    ASSERT_EQ(size_t(lines.size()), patterns.size()) << text.toStdString();
    for (size_t i = 0; i < patterns.size(); ++i) {
        // The anchors make the pattern cover the whole line, so extra text at either end fails.
        // The entries are regular expressions: brackets and dots meant literally need a backslash,
        // an alternation needs its own group, and "" matches only a blank line.
        const QRegularExpression pattern(QStringLiteral("^%1$").arg(QString::fromLatin1(patterns[i])));
        EXPECT_TRUE(pattern.match(lines[qsizetype(i)]).hasMatch())
            << "line " << i << ": " << lines[qsizetype(i)].toStdString() << "\nwant: " << patterns[i];
    }
}

// The report of a sound opening; its third line says how the project left
// the depth cache.
std::vector<const char*> soundOpenReport(const char* afterLoad) {
    // Only the third line varies. A cache that was cold after loading is filled by the build step,
    // so the later lines say warm in both cases. The vector keeps afterLoad as a bare pointer, so
    // its text must live as long as the vector.
    return {
    R"(  load project \.{17} \d+ ms)",
    R"(  source 200x150, stars=20)",
    afterLoad,
    "",
    R"(  \[warm-first scenario\])",
    R"(  build depth up front \.{9} \d+ ms   cached=YES)",
    R"(  openFlybyEditor\(\) TOTAL \.{6} \d+ ms)",
    R"(  depth key changed by open\? \.\.\. NO - so cachedDepth\(\) is a lookup, no rebuild)",
    R"(  depth still cached after open  YES)",
    R"(    cachedDepth\(\) \(warm\) \.{7} \d+ ms   \(200x150\))",
    R"(    structureDepthMarker\(\) \.{5} \d+ ms)",
    R"(    depthMapHistogram\(\) \.{8} \d+ ms)",
    R"(    syncFlybyOccupancy\(\) \(warm\)  \d+ ms)",
    };
}

TEST(ProgramFlybyOpen, ASavedProjectReusesItsDepthAndSaysHowLongEachStepTook) {
    CheckProgram program;
    struct Case {
        const char* name;
        const char* script;
        bool depthChanged;
        int view;
        const char* afterLoad;
    };
    static constexpr char kWarm[] = R"(  depth cache warm after load \.\. YES   \(depthInUse=yes, view=2\))";
    const Case cases[] = {
        {"plain", "", false, -1, kWarm},
        {"withpath", "path_start x=100 y=75\npath_point x=60 y=50 frames=12 zoom=2\npath_end\n", true, -1, kWarm},
        // A view without depth leaves the map to be built before the editor opens.
        {"original", "", false, 0, R"(  depth cache warm after load \.\. NO   \(depthInUse=no, view=0\))"},
    };
    // Stays false through the whole first case, so that setting the variable, clearing it and
    // choosing which timing check applies all agree.
    bool timed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString project = saveProject(program, c.name, c.script, c.depthChanged, c.view);
        ASSERT_TRUE(QFileInfo::exists(project));
        // The editor's own timings are asked for in one run only.
        if (!timed) qputenv("QVS_TIME_FLYBYOPEN", "1");
        const ProgramResult first = program.run({"--selftest-flybyopen", project});
        // Cleared before the first assertion after the run, since a failed ASSERT leaves the test
        // at once and the variable would stay set for later runs in this process.
        if (!timed) qunsetenv("QVS_TIME_FLYBYOPEN");
        ASSERT_FALSE(first.crashed);
        EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
        expectLines(first.out, soundOpenReport(c.afterLoad));

        const QStringList timings = linesOf(first.err).filter("[flybyopen]");
        if (!timed) {
            // Fixed columns: a name padded to 26 characters, a space, then the number
            // right-aligned in six. "setBackdrop" has 11 characters and 15 spaces after it, and 7
            // ms is five spaces and the digit. A name of more than 26 characters would not match.
            static const QRegularExpression kTiming(R"(^    \[flybyopen\] (\S.{25}) ([ \d]{5}\d) ms$)");
            QStringList steps;
            for (const QString& line : timings) {
                const QRegularExpressionMatch m = kTiming.match(line);
                EXPECT_TRUE(m.hasMatch()) << line.toStdString();
                // A line that did not match adds an empty step, so the list comparison below fails
                // as well.
                steps << m.captured(1).trimmed();
            }
            EXPECT_EQ(steps, QStringList({"setBackdrop", "setScriptText", "setFrame/wiggle/loop", "show/raise/activate",
                                          "syncFlybyOccupancy"}));
        } else {
            EXPECT_TRUE(timings.isEmpty()) << first.err.toStdString();
        }
        timed = true;

        // A second opening of the same project finds the same.
        const ProgramResult second = program.run({"--selftest-flybyopen", project});
        // The first opening must leave the project as it was: had it stored another view, the
        // third line for "original" could no longer say view=0.
        EXPECT_EQ(second.exitCode, 0) << second.out.toStdString();
        expectLines(second.out, soundOpenReport(c.afterLoad));
    }
}

TEST(ProgramFlybyOpen, AProjectThatGivesNoSourceFails) {
    CheckProgram program;
    // Parameters and a path, but no image (written by the project writer).
    const QString empty = program.path("noimage.qvproj");
    {
        ProjectData data;
        data.flybyScript = "path_start x=10 y=10\n";
        QString error;
        ASSERT_TRUE(writeProjectFile(empty, data, &error, {})) << error.toStdString();
    }
    const QString damaged = program.path("damaged.qvproj");
    const QByteArray whole = fileBytes(saveProject(program, "whole", QString(), false));
    // An empty file would halve to an empty file, and the case would no longer stand for a project
    // that breaks off midway.
    ASSERT_FALSE(whole.isEmpty());
    writeBytes(damaged, whole.left(whole.size() / 2));
    for (const QString& path : {empty, damaged, program.path("missing.qvproj")}) {
        SCOPED_TRACE(path.toStdString());
        const ProgramResult result = program.run({"--selftest-flybyopen", path});
        ASSERT_FALSE(result.crashed) << "the check hung";
        EXPECT_EQ(result.exitCode, 1);
        // The load time is reported even when loading fails, and nothing may follow the FAIL line.
        expectLines(result.out, {R"(  load project \.{17} \d+ ms)", "  FAIL: no source"});
    }
}

TEST(ProgramLiveFlyby, ReportsTheFrameTimesAtEverySizeAndBucket) {
    // The bucket sizes are each side times the fraction, with a part pixel counted up: 150 x 0.25
    // = 37.5 gives 38, 10 x 0.25 = 2.5 gives 3.
    struct Case {
        int w, h;
        std::vector<const char*> buckets;
    };
    // The smallest bucket of a tiny field is still 2 pixels wide.
    const Case cases[] = {
        {200, 150,
         {R"(  bucket 0\.500 \(100x75 inputs\) -> 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))",
          R"(  bucket 0\.250 \(50x38 inputs\) -> 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))",
          R"(  bucket 0\.125 \(25x19 inputs\) -> 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))"}},
        {12, 10,
         {R"(  bucket 0\.500 \(6x5 inputs\) -> 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))",
          R"(  bucket 0\.250 \(3x3 inputs\) -> 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))",
          R"(  bucket 0\.125 \(2x2 inputs\) -> 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))"}},
    };
    CheckProgram program;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        const QString image = writeCheckField(program, QStringLiteral("field%1.xisf").arg(c.w), c.w, c.h);
        const ProgramResult result = program.run({"--selftest-liveflyby", image});
        ASSERT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        std::vector<const char*> patterns;
        // The pattern list holds bare pointers, so these bytes need a name: a temporary would be
        // gone before expectLines reads them.
        const QByteArray inputs = QStringLiteral("  inputs: %1 x %2").arg(c.w).arg(c.h).toLatin1();
        patterns.push_back(inputs.constData());
        patterns.push_back(R"(  native inputs 960x540: \d+\.\d\d ms/frame \((\d+|inf) fps\))");
        patterns.push_back(R"(  native inputs 1920x1080: \d+\.\d\d ms/frame \((\d+|inf) fps\))");
        patterns.insert(patterns.end(), c.buckets.begin(), c.buckets.end());
        patterns.push_back(R"(  \(no pass/fail: this is a measurement\))");
        expectLines(result.out, patterns);
    }
}

TEST(ProgramLiveFlybyAndBuckets, AnImageThatCannotBeLoaded) {
    CheckProgram program;
    const QString damaged = program.path("damaged.xisf");
    const QByteArray whole = fileBytes(writeCheckField(program, "whole.xisf"));
    writeBytes(damaged, whole.left(whole.size() / 3));
    for (const char* option : {"--selftest-liveflyby", "--selftest-buckets"}) {
        for (const QString& path : {damaged, program.path("missing.xisf")}) {
            SCOPED_TRACE(std::string(option) + " " + path.toStdString());
            const ProgramResult result = program.run({option, path});
            ASSERT_FALSE(result.crashed) << "the check hung";
            EXPECT_EQ(result.exitCode, 1);
            // Compared exactly: the one line carries the path as it was passed, and nothing is
            // printed before or after it.
            EXPECT_EQ(result.out, QStringLiteral("  could not load %1\n").arg(path));
        }
    }
}

// Reads forms such as 1.234e-05. Text that is no number gives 0, so the format is checked by
// expectLines first.
double number(const QString& text) { return text.toDouble(); }

TEST(ProgramBuckets, AStarFieldIsSharperFromTheLadderBucket) {
    CheckProgram program;
    const ProgramResult result = program.run({"--selftest-buckets", writeCheckField(program, "field.xisf")});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    expectLines(result.out, {
                                "  ladder: covers every zoom, equals f at zoom <= 1",
                                R"(  zoom 2\.00: error vs native  fixed-fraction \d\.\d{3}e[-+]\d+  buckets \d\.\d{3}e[-+]\d+)",
                                R"(  total flux vs native:  fixed-fraction \d+\.\d{3}%  buckets \d+\.\d{3}%)",
                                "  memory: 4 buckets held after asking for 5",
                                "  RESULT: buckets cover every zoom and sharpen what they should",
                            });
    // The flux line has the same words in the same order, and \S+ would take its percentages too.
    // match() returns the first hit, which is the error line above it: group 1 is the fixed
    // fraction, group 2 the buckets.
    static const QRegularExpression kErrors(R"(fixed-fraction (\S+)  buckets (\S+)\n)");
    const QRegularExpressionMatch errors = kErrors.match(result.out);
    ASSERT_TRUE(errors.hasMatch());
    EXPECT_LT(number(errors.captured(2)), number(errors.captured(1)));
    // The comparison only means something if the fixed fraction misses the native render at all;
    // with an error near zero there is nothing for the buckets to improve, as with the flat image
    // below.
    EXPECT_GT(number(errors.captured(1)), 1e-6);
}

// A featureless picture renders the same from every bucket: it cannot show
// what the buckets are for, and the check says so instead of passing.
TEST(ProgramBuckets, AFlatImageTripsTheTripwire) {
    CheckProgram program;
    const QString flat = program.path("flat.png");
    QImage pixels(160, 120, QImage::Format_RGB888);
    pixels.fill(QColor(90, 90, 90));
    ASSERT_TRUE(pixels.save(flat));
    const ProgramResult result = program.run({"--selftest-buckets", flat});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    const QStringList lines = linesOf(result.out);
    EXPECT_TRUE(lines.contains("  FAIL: tripwire - the fixed-fraction render already matched native, so this "
                               "image/zoom cannot show a difference"))
        << result.out.toStdString();
    // Equal errors are not an improvement, so this failure is reported beside the tripwire, not
    // instead of it.
    EXPECT_TRUE(lines.contains("  FAIL: buckets are no closer to the native render than the fixed fraction"));
    // The check runs on after a failure: the memory line is still printed and the verdict comes
    // last.
    EXPECT_TRUE(lines.contains("  memory: 4 buckets held after asking for 5"));
    EXPECT_EQ(lines.last(), "  RESULT: FAIL");
}

}  // namespace
