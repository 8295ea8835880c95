// The appearance checks with fonts and icon sets handed in: missing fonts
// fail twice, the sheet puts every icon into its cell, and a splash that
// cannot be saved fails.
#include "selftest/check_look.h"

#include "app/tool_icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

struct FontCase {
    ResolvedFonts fonts;
    int code;
    std::string failLines;
    int failures;
};

TEST(CheckLook, FontVerdictPerFont) {
    const FontCase cases[] = {
        {{"Raleway", "Light w300", "Raleway", "Bold w700"}, 0, "", 0},
        {{"raleway light", "Light w300", "RALEWAY", "Bold w700"}, 0, "", 0},  // any letter case
        {{"DejaVu Sans", "Book w400", "Raleway", "Bold w700"}, 1, "FAIL light is not Raleway\n", 1},
        // The font files were not loaded: the substitute twice.
        {{"DejaVu Sans", "Book w400", "DejaVu Sans", "Bold w700"}, 1,
         "FAIL light is not Raleway\nFAIL bold is not Raleway\n", 2},
    };
    for (const FontCase& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(runFontsCheck(c.fonts), c.code);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "light : " + c.fonts.lightFamily.toStdString() + "  [" + c.fonts.lightStyle.toStdString() +
                           "]\nbold  : " + c.fonts.boldFamily.toStdString() + "  [" +
                           c.fonts.boldStyle.toStdString() + "]\n" + c.failLines + "\n" +
                           std::to_string(c.failures) + " failure(s)\n");
    }
}

bool cellHasInk(const QImage& sheet, int index, QRgb background) {
    const int x0 = 8 + 96 * (index % 7), y0 = 8 + 114 * (index / 7);
    for (int y = y0; y < y0 + 80; ++y)
        for (int x = x0; x < x0 + 80; ++x)
            if (sheet.pixel(x, y) != background) return true;
    return false;
}

TEST(CheckLook, EveryIconLandsInItsCellOfTheGrid) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QRgb background = dark ? qRgb(43, 46, 52) : qRgb(245, 246, 248);
        // A set that holds one icon, under one name only: its cell alone has artwork.
        for (int only : {0, 6, 7, 13, 19}) {
            const QString name = contactSheetIconNames()[only];
            const QImage sheet = iconContactSheet(dark, [&](const QString& n) {
                return n == name ? qvicon::openImage : nullptr;
            });
            ASSERT_EQ(sheet.size(), QSize(672, 342));
            for (int i = 0; i < 20; ++i) EXPECT_EQ(cellHasInk(sheet, i, background), i == only) << only << " " << i;
        }
        // The program's set: every icon it holds is drawn.
        const QImage sheet = iconContactSheet(dark);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(cellHasInk(sheet, i, background), qvicon::byName(contactSheetIconNames()[i]) != nullptr) << i;
        // The names are written in the strip under each cell, in the text colour's range.
        EXPECT_EQ(sheet.pixel(0, 0), background);
        EXPECT_EQ(sheet.pixel(671, 341), background);
    }
    EXPECT_EQ(contactSheetIconNames().size(), 20);
}

// An icon sheet that cannot be saved fails; a splash picture that cannot
// be saved is said on standard error, and the splash check stays 0.
TEST(CheckLook, IconsThatCannotBeSavedFailASplashThatCannotIsOnlySaid) {
    QTemporaryDir dir;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runIconsCheck(dir.filePath("sheet.unknownsuffix"), false), 1);
    EXPECT_EQ(runSplashCheck(dir.filePath("none/splash.png"), 0), 0);
    EXPECT_EQ(runSplashCheck(dir.filePath("splash.png"), 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "FAILED " + dir.filePath("sheet.unknownsuffix").toStdString() + "\n");
    EXPECT_NE(err.find("could not write " + dir.filePath("none/splash.png").toStdString()), std::string::npos);
    EXPECT_EQ(QImage(dir.filePath("splash.png")).size(), QSize(800, 480));
}

// The program's set has artwork for every name of the sheet; a set without
// one of them saves the sheet with that cell empty and fails, naming it.
TEST(CheckLook, EveryNameOfTheSheetHasArtworkAndAMissingOneFails) {
    for (const QString& name : contactSheetIconNames()) EXPECT_NE(qvicon::byName(name), nullptr) << name.toStdString();
    QTemporaryDir dir;
    for (const char* absent : {"fly:pause", "undo", "openImage"}) {
        SCOPED_TRACE(absent);
        const QString path = dir.filePath(QStringLiteral("sheet_%1.png").arg(QString::fromLatin1(absent).remove(':')));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = runIconsCheck(path, false, [absent](const QString& n) {
            return n == QLatin1String(absent) ? nullptr : qvicon::byName(n);
        });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out, "wrote " + path.toStdString() + "\n");
        EXPECT_EQ(err, std::string("icons: no artwork for ") + absent + "\n");
    }
}

}  // namespace
