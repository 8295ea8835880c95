// The depth-editing, stereo-timing, sprite-eraser, keep and star distance
// checks run as the program: exit codes, streams, report files and the
// pictures a person looks at (kept in the build's screenshots folder).
#include "tests/selftest/run_program.h"
#include "tests/selftest/solved_field.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

QString text(const QString& path) { return QString::fromUtf8(fileBytes(path)); }

QString value(const QString& report, const QString& key, int column = 1) {
    for (const QString& line : report.split('\n'))
        if (line.section('\t', 0, 0) == key) return line.section('\t', column, column);
    return QString();
}

// A picture a person can look at: at least the asked size and more than
// one colour.
void expectPicture(const QString& path, QSize atLeast) {
    const QImage picture(path);
    // QImage is null when the file is missing or cannot be decoded. The ASSERT leaves this helper
    // and not the calling test, which goes on with its next line.
    ASSERT_FALSE(picture.isNull()) << path.toStdString();
    EXPECT_GE(picture.width(), atLeast.width()) << path.toStdString();
    EXPECT_GE(picture.height(), atLeast.height()) << path.toStdString();
    std::set<QRgb> colours;
    // Samples every seventh pixel both ways and starts no new row once eight colours are found. A
    // 900x640 picture costs at most 129 x 92 = 11868 samples, and a blank or two-tone one fails
    // because the set stays below eight.
    for (int y = 0; y < picture.height() && colours.size() < 8; y += 7)
        for (int x = 0; x < picture.width(); x += 7) colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 8u) << "blank picture " << path.toStdString();
}

// Makes the folder on each call, since the program is handed a path and not a folder to create.
// QV_SCREENSHOT_DIR has to be a string literal, because it is joined to the slash at compile time.
QString screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(QV_SCREENSHOT_DIR));
    return QStringLiteral(QV_SCREENSHOT_DIR "/") + name;
}

}  // namespace

TEST(ProgramDepthEdit, PassesAndKeepsTheEditorPicture) {
    CheckProgram program;
    const QString prefix = screenshot("selftest_depthedit");
    // The screenshots folder outlives the test run, so a picture from an earlier run would satisfy
    // expectPicture() even if this run saved none.
    QFile::remove(prefix + "_editor.png");
    const ProgramResult r = program.run({"--selftest-depthedit", prefix});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString report = text(prefix + ".txt");
    EXPECT_TRUE(report.endsWith("  editor grab: 2 actions restored\n  editor model: 2 actions handed back OK\nALL PASS\n"))
        << report.toStdString();
    // Each label has to start from a mean of exactly 0.500. The mean afterwards and both variances
    // are matched by shape alone, so a change in an action's strength does not break the test, but
    // a line without OK does.
    for (const char* label : {"Offset", "Blur", "Spherize", "BumpDark", "Flatten", "Gradient"})
        EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral("  %1: meanBefore=0\\.500 meanAfter=[0-9.]+ var "
                                                                      "[0-9.]+->[0-9.]+  OK\n").arg(label))))
            << label;
    EXPECT_TRUE(report.contains(QRegularExpression("  QVDM blob: \\d+ B  magic=VQDM  round-trip OK\n")));
    EXPECT_TRUE(report.contains(QRegularExpression("  pre-Amount blob: \\d+ B  opens fully applied OK\n")));
    expectPicture(prefix + "_editor.png", {900, 640});
}

// The save result is not consulted: a picture that cannot be written is
// said on standard error and noted in the report, and the check still
// passes on sound depth actions.
TEST(ProgramDepthEdit, PictureThatCannotBeWrittenIsNotedAndStillPasses) {
    CheckProgram program;
    // The report can be written, the picture cannot: a folder stands where
    // the picture would go.
    ASSERT_TRUE(QDir().mkpath(program.path("de_editor.png")));
    // The prefix "de" yields de.txt and de_editor.png in the same work folder, so the blocked name
    // stops the picture and leaves the report writable.
    const ProgramResult r = program.run({"--selftest-depthedit", program.path("de")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(text(program.path("de.txt")).contains("editor picture: NOT SAVED")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("could not write")) << r.err.toStdString();
}

TEST(ProgramDepthRes, ThreeWorkingScales) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-depthres"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    // Canvas sizes follow from 800x600 times the scale: 0.25 gives 200x150. The spacing is part of
    // the expected text, so a change to the column layout fails here too.
    for (const char* line : {"ok    scale 1.00  canvas 800x600 (want 800 wide)  cover back full",
                             "ok    scale 0.50  canvas 400x300 (want 400 wide)  cover back full",
                             "ok    scale 0.25  canvas 200x150 (want 200 wide)  cover back full"})
        EXPECT_TRUE(r.out.contains(line)) << line << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("\n0 failure(s)\n"));
}

TEST(ProgramStereoTiming, WarpCombAndWiggleFps) {
    CheckProgram program;
    const ProgramResult warp = program.run({"--selftest-warpcomb"});
    EXPECT_EQ(warp.exitCode, 0) << warp.out.toStdString() << warp.err.toStdString();
    EXPECT_TRUE(warp.out.contains(QRegularExpression("detector positive control: \\d+ specks \\(~63200 injected\\)  OK\n")));
    // In this pattern the plus is a quantifier: one or more spaces, then 0, then the line end.
    // Padding may vary, but a count such as 10 does not match, so the control has to report
    // exactly zero.
    EXPECT_TRUE(warp.out.contains(QRegularExpression("  control: parallax 0 +0\n")));
    EXPECT_TRUE(warp.out.contains(QRegularExpression("  control: flat depth +0\n")));
    // Pins the number of lines, so a measurement that is dropped or added shows up even though the
    // lines between are not compared.
    EXPECT_EQ(warp.out.count('\n'), 15) << warp.out.toStdString();
    EXPECT_TRUE(warp.out.endsWith("warpcomb: measured\n"));

    const ProgramResult wiggle = program.run({"--selftest-wigglefps"});
    EXPECT_EQ(wiggle.exitCode, 0) << wiggle.out.toStdString();
    // Without the multiline option ^ matches just the start of the output, so the second
    // alternative finds the lines that follow a newline.
    EXPECT_EQ(wiggle.out.count(QRegularExpression("(^|\n)ok    ")), 7) << wiggle.out.toStdString();
    EXPECT_TRUE(wiggle.out.contains("no wiggle fps, period 20          cycle = 20 real frames (want 20)\n"));
}

TEST(ProgramErasures, EraseStableOmitKeepAndTheirReports) {
    struct Case {
        const char* option;
        int items;
    };
    for (const Case& c : {Case{"--selftest-erasestable", 13}, Case{"--selftest-omitkeep", 11}}) {
        CheckProgram program;
        const QString path = program.path("report.txt");
        // An old report is planted first. Appending to it instead of replacing it would leave its
        // text in front of the new lines and fail the "older report" check below.
        ASSERT_TRUE(writeBytes(path, "an older report that must go\n"));
        const ProgramResult r = program.run({c.option, path});
        EXPECT_EQ(r.exitCode, 0) << c.option << r.err.toStdString();
        const QString report = text(path);
        // Counts the lines made of a name, a tab and 1. An item that reports 0 drops out of the
        // count, and the closing result line does not match because its value is text.
        EXPECT_EQ(report.count(QRegularExpression("^[A-Za-z0-9]+\t1\n", QRegularExpression::MultilineOption)),
                  c.items) << report.toStdString();
        EXPECT_TRUE(report.endsWith("result\tALL PASS\n")) << report.toStdString();
        EXPECT_FALSE(report.contains("older report"));
    }
}

TEST(ProgramErasures, EraserTableJudgedAgainstItsScene) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-eraser", program.path("eraser.txt")});
    EXPECT_EQ(r.exitCode, 0);
    const QString t = text(program.path("eraser.txt"));
    // The header fixes the column numbers used below: 0 is the case name, 2 spriteAlphaAtComp, 3
    // baseAtComp, 4 keepBackAtComp, 6 patchAtComp and 7 patchAtMirror. Inserting a column means
    // renumbering every value() call in this test.
    EXPECT_TRUE(t.startsWith("case\tstars\tspriteAlphaAtComp\tbaseAtComp\tkeepBackAtComp\tminAlpha\tpatchAtComp\tpatchAtMirror\n"));
    // Mode 0 removes the companion's light from the sprites, in both detectors.
    EXPECT_GT(value(t, "classical_none", 2).toDouble(), 0.5);
    // Compared as text, so a missing row, which reads as a null string, fails here. As a number it
    // would pass for 0.
    EXPECT_EQ(value(t, "classical_remove", 2), "0.0000");
    EXPECT_EQ(value(t, "ai_remove", 2), "0.0000");
    EXPECT_EQ(value(t, "ai_remove", 4), "0.0000");
    // Mode 1 hands it to the background (classical) or the keep-back image.
    EXPECT_GT(value(t, "classical_keep", 3).toDouble(), 0.5);
    EXPECT_NEAR(value(t, "ai_keep", 4).toDouble(), 0.55, 0.05);
    // Both passes are compared as printed, so a second pass that added to the first or took from
    // it would show in the digits.
    EXPECT_EQ(value(t, "ai_keep_pass1", 4), value(t, "ai_keep_pass2", 4));
    // Mode 2 leaves glow: the sprite keeps its coverage, the companion sinks
    // to the halo's level at the mirror point.
    EXPECT_GT(value(t, "halo_blend", 2).toDouble(), 0.5);
    EXPECT_NEAR(value(t, "halo_blend", 6).toDouble(), value(t, "halo_blend", 7).toDouble(), 0.05);
    EXPECT_GT(value(t, "halo_blend", 6).toDouble(), 0.05);
    EXPECT_EQ(value(t, "classical_overlap", 2), "0.0000");
}

TEST(ProgramErasures, EraseIoValuesSurviveTheText) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-eraseio", program.path("io.txt")});
    EXPECT_EQ(r.exitCode, 0);
    const QString t = text(program.path("io.txt"));
    for (const char* key : {"wroteKey", "onOneLine", "foreignKept", "emptyOmitsKey", "anchorDistRt", "keepBrightRt",
                            "zeroRadiusRejected", "unknownModeIsRemove"})
        EXPECT_EQ(value(t, key), "1") << key;
    EXPECT_EQ(value(t, "count"), "3");
    EXPECT_EQ(value(t, "badRecordsSkipped"), "2");
    // The fractions are multiples of 1/8, which binary floating point holds exactly, so six
    // decimals show them without rounding and the rows can be compared as text.
    EXPECT_TRUE(t.contains("0\t1234.500000\t987.250000\t4.500000\t1.500000\t0\t1\n"));
    EXPECT_TRUE(t.contains("1\t12.125000\t3999.875000\t2.250000\t0.750000\t1\t1\n"));
    EXPECT_TRUE(t.contains("2\t7.000000\t8.000000\t3.000000\t1.500000\t2\t1\n"));
}

TEST(ProgramErasures, LostReportsFailTheCheck) {
    for (const char* option : {"--selftest-eraser", "--selftest-eraseio", "--selftest-erasestable", "--selftest-omitkeep"}) {
        CheckProgram program;
        // The parent folders are never made here, so opening the report fails. The check has to
        // turn that into exit code 1 and a message, whatever its own findings were.
        const ProgramResult r = program.run({option, program.path("no/such/folder/r.txt")});
        EXPECT_EQ(r.exitCode, 1) << option;
        EXPECT_TRUE(r.err.contains("could not write")) << option << r.err.toStdString();
    }
}

TEST(ProgramSdd, FitOverThePlantedDistancesAndTwoPictures) {
    CheckProgram program;
    sddtest::SolvedField field;
    // Fills field with the paths of the files it wrote and the planted distances, which the fit is
    // later held against.
    ASSERT_TRUE(sddtest::writeSolvedField(program.path(""), &field));
    const QString prefix = screenshot("selftest_sdd");
    const ProgramResult r = program.run({"--selftest-sdd", field.cataloguePath, field.imagePath, prefix});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString report = text(prefix + ".txt");
    // There is no multiline option, so ^ ties the fit to the very start of the report. The
    // captures are slope, intercept, lowest depth and highest depth. A negative intercept prints
    // as "+-", hence the optional minus after the plus.
    const QRegularExpressionMatch fit =
        QRegularExpression("^  depth->distance fit: OK  log10\\(pc\\)=(-?[0-9.]+)\\*depth\\+(-?[0-9.]+)  "
                           "depth\\[([0-9.]+)\\.\\.([0-9.]+)\\]\n").match(report);
    ASSERT_TRUE(fit.hasMatch()) << report.toStdString();
    // Nearer stars stand higher: log distance falls with depth, and the
    // line spans the planted distances.
    const double slope = fit.captured(1).toDouble(), intercept = fit.captured(2).toDouble();
    const double top = fit.captured(4).toDouble(), bottom = fit.captured(3).toDouble();
    EXPECT_LT(slope, 0.0);
    const auto [nearest, farthest] = std::minmax_element(field.distancesPc.begin(), field.distancesPc.end());
    // The tolerance is in log10 units: 0.35 is a factor of about 2.2. For a star at 100 pc the
    // line may give 1.65 to 2.35, which is roughly 45 to 224 pc.
    EXPECT_NEAR(slope * top + intercept, std::log10(*nearest), 0.35);
    EXPECT_NEAR(slope * bottom + intercept, std::log10(*farthest), 0.35);
    const QRegularExpressionMatch span =
        QRegularExpression("  painted stars: (\\d+)  matched: (\\d+)  dist span: ([0-9.e+]+)\\.\\.([0-9.e+]+) pc\n")
            .match(report);
    ASSERT_TRUE(span.hasMatch()) << report.toStdString();
    // Exactly 30 stars have to match the catalogue, while the painted count may be higher, so
    // painted stars without a catalogue partner are allowed.
    EXPECT_EQ(span.captured(2).toInt(), 30);
    EXPECT_GE(span.captured(1).toInt(), 30);
    // The span is printed from the matched stars' distances and not from the fitted line, so it is
    // held to one percent instead of the wide tolerance above.
    EXPECT_NEAR(span.captured(3).toDouble(), *nearest, *nearest * 0.01);
    EXPECT_NEAR(span.captured(4).toDouble(), *farthest, *farthest * 0.01);
    EXPECT_TRUE(report.contains("  Real-distance toggle: enabled\n")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("(distance mode on)\nDONE\n")) << report.toStdString();
    expectPicture(prefix + "_depth.png", {720, 380});
    expectPicture(prefix + "_dist.png", {720, 380});
    // The two pictures come from one field, so equal images would mean that switching to distance
    // mode changed nothing on screen.
    EXPECT_NE(QImage(prefix + "_depth.png"), QImage(prefix + "_dist.png"));
}

TEST(ProgramSdd, BadInputs) {
    CheckProgram program;
    sddtest::SolvedField field, far;
    ASSERT_TRUE(sddtest::writeSolvedField(program.path(""), &field));
    ASSERT_TRUE(sddtest::writeSolvedField(program.path(""), &far, true));
    // The text begins with the XISF signature but no valid header follows, so the loader has to
    // fail beyond a look at the first bytes.
    ASSERT_TRUE(writeBytes(program.path("broken.xisf"), "XISF0100 not really"));
    // Exit code 2 stands for an input that could not be loaded, and 1 for inputs that loaded but
    // gave no match to fit.
    struct Case {
        const char* name;
        QString catalogue, image;
        int code;
        const char* reportStart;
    };
    const Case cases[] = {
        {"missing image", field.cataloguePath, program.path("none.xisf"), 2, "FAIL load: "},
        {"damaged image", field.cataloguePath, program.path("broken.xisf"), 2, "FAIL load: "},
        {"missing catalogue", program.path("none.cat"), field.imagePath, 2, "FAIL catalog: "},
        {"no catalogue star in the field", far.cataloguePath, field.imagePath, 1,
         "FAIL match (no usable catalog depth)\n"},
    };
    for (const Case& c : cases) {
        // All cases share the prefix "out", so a picture left by one case would be blamed on the
        // next.
        QFile::remove(program.path("out_depth.png"));
        const ProgramResult r = program.run({"--selftest-sdd", c.catalogue, c.image, program.path("out")});
        ASSERT_FALSE(r.crashed) << c.name;
        EXPECT_EQ(r.exitCode, c.code) << c.name;
        EXPECT_TRUE(text(program.path("out.txt")).startsWith(c.reportStart)) << c.name << text(program.path("out.txt")).toStdString();
        EXPECT_FALSE(QFile::exists(program.path("out_depth.png"))) << c.name;
    }
}
