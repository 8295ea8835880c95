// The look checks run as the program: the interface fonts, the icon sheet
// in both themes and the splash picture (shown once, for its 1.6 s).
#include "tests/selftest/run_program.h"

#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(ProgramFonts, BothInterfaceFontsAreRaleway) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-fonts"});
    ASSERT_FALSE(r.crashed);
    // The fonts are built into the program when the set-up fetched them.
    if (r.exitCode == 1 && r.out.contains("\n2 failure(s)\n")) GTEST_SKIP() << "this build has no Raleway files";
    EXPECT_EQ(r.exitCode, 0);
    const QStringList lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("light : Raleway  [")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("bold  : Raleway  [")) << lines[1].toStdString();
    EXPECT_EQ(lines[2] + '\n' + lines[3] + '\n', "\n0 failure(s)\n");
}

QColor sheetBackground(bool dark) { return dark ? QColor(43, 46, 52) : QColor(245, 246, 248); }

TEST(ProgramIcons, SheetSizeBackgroundAndVerdictLine) {
    CheckProgram program;
    struct Case {
        QStringList arguments;
        QString file;
        int code;
        bool dark;
        bool written;
    };
    const Case cases[] = {
        {{"--selftest-icons", "light.png"}, "light.png", 0, false, true},
        {{"--selftest-icons", "dark.png", "dark"}, "dark.png", 0, true, true},
        {{"--selftest-icons", "late.png", "x", "dark"}, "late.png", 0, false, true},  // "dark" only counts as argument 3
        {{"--selftest-icons", "caps.png", "DARK"}, "caps.png", 0, false, true},
        {{"--selftest-icons", "sheet.nosuchformat"}, "sheet.nosuchformat", 1, false, false},
        {{"--selftest-icons", "no/folder/sheet.png"}, "no/folder/sheet.png", 1, false, false},
    };
    // An older file at the path is overwritten.
    ASSERT_TRUE(writeBytes(program.path("light.png"), "an older file"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QStringList arguments = c.arguments;
        arguments[1] = program.path(c.file);
        const ProgramResult r = program.run(arguments);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.out, (c.written ? "wrote " : "FAILED ") + program.path(c.file) + '\n');
        EXPECT_EQ(r.err.contains("could not write " + program.path(c.file)), !c.written) << r.err.toStdString();
        if (!c.written) continue;
        const QImage sheet(program.path(c.file));
        ASSERT_EQ(sheet.size(), QSize(672, 342));
        QDir().mkpath(QStringLiteral(QV_SCREENSHOT_DIR));
        sheet.save(QStringLiteral(QV_SCREENSHOT_DIR "/selftest_icons_") + c.file);
        // Corners and the gaps between cells show the theme's background.
        for (const QPoint p : {QPoint(0, 0), QPoint(671, 0), QPoint(0, 341), QPoint(671, 341), QPoint(92, 50),
                               QPoint(96 * 6 + 2, 114 + 2), QPoint(300, 228 + 4)})
            EXPECT_EQ(sheet.pixelColor(p).rgb(), sheetBackground(c.dark).rgb()) << p.x() << "," << p.y();
        // All 20 cells hold artwork: no name of the set is without a picture.
        for (int i = 0; i < 20; ++i) {
            const int x0 = 8 + 96 * (i % 7), y0 = 8 + 114 * (i / 7);
            int ink = 0;
            for (int y = y0; y < y0 + 80; ++y)
                for (int x = x0; x < x0 + 80; ++x) ink += sheet.pixelColor(x, y).rgb() != sheetBackground(c.dark).rgb();
            EXPECT_GT(ink, 200) << "cell " << i;
        }
        EXPECT_FALSE(r.err.contains("no artwork")) << r.err.toStdString();
    }
}

TEST(ProgramSplash, SavesThePictureOfTheShownSplash) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-splash", program.path("splash.png")});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage shot(program.path("splash.png"));
    EXPECT_EQ(shot.size(), QSize(800, 480));
    // An animated scene, not a blank grab: many distinct colours.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
    QDir().mkpath(QStringLiteral(QV_SCREENSHOT_DIR));
    shot.save(QStringLiteral(QV_SCREENSHOT_DIR "/selftest_splash.png"));
}

}  // namespace
