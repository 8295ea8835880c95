// The main-window checks run as the program: anchordist and sliders write
// their tab-separated reports, overlaybtn its enlarged picture, autosave
// runs on a small generated XISF field in a private home; exit codes,
// streams, files and the settings left behind asserted.
#include "tests/selftest/check_field.h"
#include "tests/selftest/run_program.h"

#include "tests/mainwindow/star_field.h"
#include "tests/selftest/solved_field.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

QString settingsFile(const CheckProgram& program) {
    return program.configDir() + "/Vostrel Labs/Quarvel Studio.conf";
}
QString autosaveFolder(const CheckProgram& program) {
    return program.homeDir() + "/data/Vostrel Labs/Quarvel Studio/autosave";
}

QStringList reportLines(const QString& path) {
    QStringList lines = QString::fromUtf8(fileBytes(path)).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

TEST(ProgramAnchorDist, AFreshWindowPassesAndOverwritesTheReport) {
    CheckProgram program;
    const QString report = program.path("anchor.tsv");
    writeBytes(report, "an older report that must go\n");
    const ProgramResult result = program.run({"--selftest-anchordist", report});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << fileBytes(report).toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    const QStringList lines = reportLines(report);
    for (const char* item : {"widgetsExist\t1", "everyUnitConverts\t1", "sectionEnabled\t1", "zeroWeightRaised\t1",
                             "depthMoved\t1", "depthFor5500ly\t35", "deliberateWeightKept\t1",
                             "statusNamesMapping\t1", "zeroRefused\t1", "zeroSaysWhy\t1"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(item))) << item;
    EXPECT_EQ(lines.last(), "result\tALL PASS");
    // The status names the mapping a fresh window uses.
    const QStringList status = lines.filter(QRegularExpression("^status\t"));
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status.first().startsWith("status\tManual: ")) << status.first().toStdString();
    EXPECT_TRUE(status.first().contains("(distance scale)")) << status.first().toStdString();
}

TEST(ProgramSliders, EveryRangeOfAFreshWindowIsSound) {
    CheckProgram program;
    const QString report = program.path("sliders.tsv");
    const ProgramResult result = program.run({"--selftest-sliders", report});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << fileBytes(report).toStdString();
    const QStringList lines = reportLines(report);
    ASSERT_FALSE(lines.isEmpty());
    ASSERT_TRUE(lines.first().startsWith("sliders\t"));
    EXPECT_GE(lines.first().section('\t', 1).toInt(), 40);
    EXPECT_EQ(lines.last(), "result\tALL PASS");
    EXPECT_EQ(lines.size(), 2);
}

TEST(ProgramReportFiles, AReportThatCannotBeWrittenIsNotAPass) {
    CheckProgram program;
    for (const char* option : {"--selftest-sliders", "--selftest-anchordist"}) {
        SCOPED_TRACE(option);
        const ProgramResult result = program.run({option, program.path("no/such/folder/report.tsv")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains("could not write")) << result.err.toStdString();
    }
}

// Each block of 6 x 6 pixels holds one colour: the grab was enlarged by
// nearest-pixel scaling, not smoothed.
bool isSixfoldBlocks(const QImage& image) {
    if (image.width() % 6 || image.height() % 6) return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(x - x % 6, y - y % 6)) return false;
    return true;
}

double meanLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightnessF();
    return sum / (double(image.width()) * image.height());
}

TEST(ProgramOverlayButton, SixTimesEnlargedInBothThemes) {
    CheckProgram program;
    QDir().mkpath(QV_SCREENSHOT_DIR);
    struct Theme {
        const char* argument;
        const char* name;
    };
    // Only the exact word "dark" asks for the dark theme.
    const Theme themes[] = {{"dark", "dark"}, {"light", "light"}, {"Dark", "light"}, {nullptr, "light"}};
    double lightness[2] = {0, 0};
    for (const Theme& theme : themes) {
        SCOPED_TRACE(theme.argument ? theme.argument : "(none)");
        const QString picture = QStringLiteral(QV_SCREENSHOT_DIR "/overlaybtn_%1.png")
                                    .arg(theme.argument ? theme.argument : "default");
        QFile::remove(picture);
        QStringList arguments{"--selftest-overlaybtn", picture};
        if (theme.argument) arguments << theme.argument;
        const ProgramResult result = program.run(arguments);
        ASSERT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, QStringLiteral("overlaybtn: %1 -> %2\n").arg(theme.name, picture));
        const QImage image(picture);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(isSixfoldBlocks(image));
        // The holder shows the button and its arrow side by side.
        EXPECT_GT(image.width(), image.height());
        lightness[QLatin1String(theme.name) == QLatin1String("dark") ? 1 : 0] = meanLightness(image);
    }
    EXPECT_GT(lightness[0], lightness[1] + 0.2);
}

TEST(ProgramOverlayButton, APictureThatCannotBeSavedFails) {
    CheckProgram program;
    for (const char* name : {"button.notanimageformat", "missing/folder/button.png"}) {
        SCOPED_TRACE(name);
        const ProgramResult result = program.run({"--selftest-overlaybtn", program.path(name)});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "overlaybtn: light -> FAILED\n");
        EXPECT_FALSE(QFileInfo::exists(program.path(name)));
    }
}

QMap<QString, QString> settingsOf(const CheckProgram& program) {
    QSettings settings(settingsFile(program), QSettings::IniFormat);
    QMap<QString, QString> out;
    for (const QString& key : settings.allKeys()) out.insert(key, settings.value(key).toString());
    return out;
}

TEST(ProgramAutosave, PassesOnARealImageAndLeavesNothingBehind) {
    CheckProgram program;
    {
        QSettings user(settingsFile(program), QSettings::IniFormat);
        user.setValue("autosave/enabled", false);
        user.setValue("autosave/minutes", 3);
        user.setValue("recent/images", QStringList{"/somewhere/older.xisf"});
    }
    const QMap<QString, QString> before = settingsOf(program);
    // Not 64 x 48: the stand-in depth map's size question is answered by the
    // check itself, so the run cannot wait for a person.
    const QString image = writeCheckField(program, "field.xisf");
    const ProgramResult result = program.run({"--selftest-autosave", image}, QStringLiteral(QV_PROGRAM), 60000);
    ASSERT_FALSE(result.crashed) << "the check hung";
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith("  [size] autosave ")) << result.out.toStdString();
    EXPECT_TRUE(result.out.endsWith("autosave: slim write / guards / recovery / naming OK\n"));
    EXPECT_EQ(result.out.count('\n'), 2);
    EXPECT_EQ(QDir(autosaveFolder(program)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(settingsOf(program), before);
    EXPECT_FALSE(QFileInfo::exists(QDir::temp().filePath("qv_autosave_selftest")));
}

// A crashed session's autosave in the user's folder is not the check's:
// the check runs in an autosave folder of its own, passes, and the user's
// folder keeps exactly what it held.
TEST(ProgramAutosave, AnotherSessionsRescueDataIsLeftAlone) {
    CheckProgram program;
    const QString image = writeCheckField(program, "field.xisf");
    QDir().mkpath(autosaveFolder(program));
    // A crashed run's autosave: no live process holds its lock.
    const QString rescue = autosaveFolder(program) + "/qvAutosave.tmp";
    writeBytes(rescue, "the only copy of someone's work");
    const ProgramResult result = program.run({"--selftest-autosave", image}, QStringLiteral(QV_PROGRAM), 60000);
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.endsWith("autosave: slim write / guards / recovery / naming OK\n"));
    EXPECT_EQ(fileBytes(rescue), "the only copy of someone's work");
    EXPECT_EQ(QDir(autosaveFolder(program)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"qvAutosave.tmp"});
}

TEST(ProgramAutosave, AnImageThatCannotBeLoaded) {
    CheckProgram program;
    const QString damaged = program.path("damaged.xisf");
    const QByteArray whole = fileBytes(writeCheckField(program, "whole.xisf"));
    writeBytes(damaged, whole.left(whole.size() / 3));
    for (const QString& path : {damaged, program.path("missing.xisf")}) {
        SCOPED_TRACE(path.toStdString());
        const ProgramResult result = program.run({"--selftest-autosave", path});
        ASSERT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(checkErr(result), QStringLiteral("  could not load %1\n").arg(path));
        EXPECT_EQ(result.out, "autosave: slim write / guards / recovery / naming FAILED\n");
    }
}

// A picture smaller than four slim autosaves: nothing is embedded, yet
// the size rule cannot tell, and says so.
TEST(ProgramAutosave, ATinyImageTripsTheSizeRule) {
    CheckProgram program;
    const QString tiny = program.path("tiny.png");
    QImage pixels(8, 8, QImage::Format_RGB888);
    pixels.fill(Qt::darkGray);
    ASSERT_TRUE(pixels.save(tiny));
    const ProgramResult result = program.run({"--selftest-autosave", tiny});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("  the autosave grew toward the image size - it embedded pixels\n"));
    EXPECT_TRUE(result.err.contains("KB image - it is embedding pixels\n"));
    EXPECT_EQ(QDir(autosaveFolder(program)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

}  // namespace

namespace {

// A plate-solved field whose stars the configured catalogue holds, so Real
// Star depth can be chosen and its rings split into known and unknown.
struct OccupancyRun {
    CheckProgram program;
    sddtest::SolvedField field;
    bool ready = false;
    OccupancyRun() {
        ready = sddtest::writeSolvedField(program.path(""), &field);
        QSettings user(settingsFile(program), QSettings::IniFormat);
        user.setValue("catalog/gaiaPath", field.cataloguePath);
    }
};

TEST(ProgramOccupancy, ASolvedFieldWithItsCataloguePasses) {
    OccupancyRun run;
    ASSERT_TRUE(run.ready);
    const ProgramResult result = run.program.run({"--selftest-occupancy", run.field.imagePath});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << checkErr(result).toStdString();
    EXPECT_TRUE(result.out.endsWith("occupancy: depth map + stars -> depth view OK\n")) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains("no stars detected")) << result.out.toStdString();
    // Real Star depth is there, so no step is skipped.
    EXPECT_FALSE(result.out.contains("no sky coordinates")) << result.out.toStdString();
}

// Without a solution Real Star depth cannot be chosen: the steps that need
// it are skipped with a line saying so, and the rest of the check passes on
// an unsolved photograph, as a PNG and as an XISF.
TEST(ProgramOccupancy, AnUnsolvedPhotographSkipsTheRealDepthStepsAndPasses) {
    for (const char* name : {"field.xisf", "photo.png"}) {
        SCOPED_TRACE(name);
        CheckProgram program;
        const QString image = writeCheckField(program, name);
        const ProgramResult result = program.run({"--selftest-occupancy", image});
        ASSERT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 0) << checkErr(result).toStdString();
        EXPECT_TRUE(result.out.contains("  (the image has no sky coordinates - Real Star depth is refused, so the steps "
                                        "that show the overlay filter and lay out its dropdown are skipped)\n"))
            << result.out.toStdString();
        EXPECT_FALSE(result.out.contains("Real depth does not")) << result.out.toStdString();
        EXPECT_TRUE(result.out.endsWith("occupancy: depth map + stars -> depth view OK\n")) << result.out.toStdString();
    }
}

TEST(ProgramOccupancy, AnImageThatCannotBeLoaded) {
    CheckProgram program;
    const QString damaged = program.path("damaged.xisf");
    writeBytes(damaged, "XISF0100 not really");
    const ProgramResult result = program.run({"--selftest-occupancy", damaged});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(checkErr(result), QStringLiteral("  could not load %1\n").arg(damaged));
    EXPECT_EQ(result.out, "occupancy: depth map + stars -> depth view FAILED\n");
}

}  // namespace
