// Export Current View through its real controls: the File-menu action and
// the toolbar button, the save dialog it asks, the file written (beside the
// target, then renamed) and that file read back.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "astrometry/wcs_handle.h"
#include "files/xisf_reader.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QDir>
#include <QGraphicsPixmapItem>
#include <QFileInfo>
#include <QImageReader>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The status text expected in DepthMapXisfCarriesNoSolutionAndTheSourceDoes spells this size out
// as "240 x 160", so a change here has to be made there too.
constexpr int kW = 240;
constexpr int kH = 160;

// A window with a star field already open, plus the folder its exports go to. The folder is
// declared before the window and so outlives it on destruction. The wcs member is filled only when
// solved is true, and tests compare an exported solution against it.
struct ExportWindow {
    QTemporaryDir dir;
    MainWindow window;
    qve::Wcs wcs;
    ExportWindow(int w = kW, int h = kH, bool solved = true) {
        clearSettings();
        // The folder the save dialog proposes comes from this setting. It is written after
        // clearSettings(), which would otherwise wipe it, and it keeps proposals inside the
        // temporary folder.
        QSettings().setValue(QStringLiteral("export/lastDir"), dir.path());
        mwtest::giveOutputModes(window);
        const qve::Image field = mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 6, 4));
        // EXPECT rather than ASSERT, because a fatal googletest assertion returns from the
        // function and cannot be used in a constructor.
        if (solved) EXPECT_TRUE(qve::makeSyntheticWcs(83.8, -5.4, 2.0, 0.0, w, h, &wcs));
        mwtest::openFresh(window, mwtest::writeFieldXisf(dir, "field.xisf", field, solved ? &wcs : nullptr));
        if (solved) window.setSourceSolution(wcs);
    }
    QString status() const { return window.statusBar()->currentMessage(); }
    // Runs the command from the File menu with the dialog answers given.
    QVector<Dialogs::Request> exportView(Dialogs::ScriptedAnswerer& answers) {
        // The trigger runs the whole export before it returns, so asked() already holds the save
        // dialog and any error box after it. The caller's answerer has to exist by now, with its
        // answers pushed.
        window.exportCurrentViewAction()->trigger();
        return answers.asked();
    }
};

// Gives an empty string when the action is not in the File menu, so one comparison of the text
// checks both the menu placement and the wording.
QString fileMenuText(MainWindow& window) {
    QMenu* file = mwtest::topMenu(window, QStringLiteral("&File"));
    QAction* action = window.exportCurrentViewAction();
    return file && file->actions().contains(action) ? action->text() : QString();
}

}  // namespace

// Builds a bare MainWindow, since ExportWindow would open an image.
TEST(ExportView, NothingOpenSaysSoAndAsksNothing) {
    clearSettings();
    MainWindow window;
    Dialogs::ScriptedAnswerer answers;
    window.exportCurrentViewAction()->trigger();
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Nothing to save yet - open an image first."));
}

TEST(ExportView, ProposedNameFilterAndTitleFollowTheView) {
    struct Case {
        int mode;
        bool overlay;
        QString project;  // empty: no project file
        QString name;
        bool xisf;
    };
    // A name is the project's base name, or "quarvel" without a project, then the view description
    // in lower case with spaces turned to underscores. Views with float data behind them propose
    // XISF and the composed pictures PNG. The overlay turns even the source image into a PNG case.
    const std::vector<Case> cases = {
        {OutputMode::Anaglyph, false, {}, "quarvel_anaglyph.png", false},
        {OutputMode::Anaglyph, false, "Nebula.qvproj", "Nebula_anaglyph.png", false},
        {OutputMode::SideBySide, false, {}, "quarvel_stereo_pair.png", false},
        {OutputMode::DepthMap, false, {}, "quarvel_depth_map.xisf", true},
        {OutputMode::Source, false, {}, "quarvel_source_image.xisf", true},
        {OutputMode::StarlessSynthetic, false, {}, "quarvel_starless_+_synthetic_stars.xisf", true},
        {OutputMode::Source, true, {}, "quarvel_star_overlay.png", false},
    };
    ExportWindow w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Set for each case, also to empty, so that "Nebula" from the second case does not carry
        // into the third. Only the path is used here; no such project file is created.
        w.window.setProjectPath(c.project.isEmpty() ? QString() : w.dir.filePath(c.project));
        mwtest::showMode(w.window, c.mode);
        w.window.onStarOverlayToggled(c.overlay);
        // The menu text depends on both mode and overlay, so it is refreshed after the two are set
        // and before it is read.
        w.window.refreshExportViewAction();
        const QString description = viewDescription(c.mode, c.overlay);
        EXPECT_EQ(fileMenuText(w.window), QStringLiteral("&Export ") + description + QStringLiteral("..."));
        Dialogs::ScriptedAnswerer answers;  // the save dialog is cancelled
        const auto asked = w.exportView(answers);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].kind, Dialogs::Kind::SaveFile);
        EXPECT_EQ(asked[0].title, QStringLiteral("Export ") + description);
        EXPECT_EQ(asked[0].directory, QDir(w.dir.path()).filePath(c.name));
        // The first filter in the list matches the suffix of the proposed name.
        EXPECT_EQ(asked[0].filter, c.xisf ? QStringLiteral("XISF 32-bit (*.xisf);;TIFF (*.tif);;PNG (*.png);;JPEG (*.jpg)")
                                          : QStringLiteral("PNG (*.png);;TIFF (*.tif);;JPEG (*.jpg)"));
        w.window.onStarOverlayToggled(false);
    }
    EXPECT_EQ(QDir(w.dir.path()).entryList({QStringLiteral("quarvel_*"), QStringLiteral("Nebula_*")}, QDir::Files),
              QStringList()) << "a cancelled dialog writes nothing";
}

TEST(ExportView, DepthMapXisfCarriesNoSolutionAndTheSourceDoes) {
    ExportWindow w;
    struct Case {
        int mode;
        const char* file;
        int channels;
        bool solved;
    };
    for (const Case& c : {Case{OutputMode::DepthMap, "depth.xisf", 1, false}, Case{OutputMode::Source, "source.xisf", 3, true}}) {
        SCOPED_TRACE(c.file);
        mwtest::showMode(w.window, c.mode);
        const QString path = w.dir.filePath(QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(path));
        w.exportView(answers);
        qve::Image back;
        qve::Wcs wcs;
        std::string error;
        ASSERT_TRUE(loadXisf(QFile::encodeName(path).toStdString(), back, wcs, &error)) << error;
        EXPECT_EQ(back.width, kW);
        EXPECT_EQ(back.height, kH);
        EXPECT_EQ(back.channels, c.channels);
        EXPECT_EQ(wcs.valid, c.solved);
        EXPECT_EQ(w.status(), QStringLiteral("Exported %1: %2 (240 x 160)").arg(viewDescription(c.mode, false), path));
        if (c.mode == OutputMode::Source) {
            // Both solutions are compared by the sky position they give one pixel, which holds
            // however the file stores the coefficients.
            double ra0 = 0, dec0 = 0, ra1 = 0, dec1 = 0;
            ASSERT_TRUE(w.wcs.imageToSky(10, 20, &ra0, &dec0));
            ASSERT_TRUE(wcs.imageToSky(10, 20, &ra1, &dec1));
            EXPECT_NEAR(ra0, ra1, 1e-6);
            EXPECT_NEAR(dec0, dec1, 1e-6);
            // 240 x 160 x 3 gives 115200 samples, of which this step checks 116. As 997 is a
            // multiple of neither 3 nor 240, the checks spread over channels and columns.
            for (size_t i = 0; i < back.samples.size(); i += 997)
                EXPECT_FLOAT_EQ(back.samples[i], w.window.sourcePixels().samples[i]);
        }
    }
    // Only the finished files are there: no temporary was left beside them.
    EXPECT_EQ(QDir(w.dir.path()).entryList({QStringLiteral("*.xisf")}, QDir::Files | QDir::Hidden),
              (QStringList{"depth.xisf", "field.xisf", "source.xisf"}));
}

TEST(ExportView, EightBitFormatsSizesAndFailures) {
    ExportWindow w;
    struct Case {
        int mode;
        const char* file;
        int width, height;  // 0: the write fails
    };
    const std::vector<Case> cases = {
        {OutputMode::DepthMap, "depth.tif", kW, kH},       // TIFF chosen where XISF is offered: 8-bit picture
        {OutputMode::SideBySide, "pair.png", 2 * kW, kH},  // twice as wide
        {OutputMode::Anaglyph, "anaglyph.jpg", kW, kH},
        {OutputMode::Anaglyph, "anaglyph.xisf", 0, 0},  // no float image behind an anaglyph
        {OutputMode::Source, "source.bogus", 0, 0},     // no writer knows the suffix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        mwtest::showMode(w.window, c.mode);
        const QString path = w.dir.filePath(QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(path));
        const auto asked = w.exportView(answers);
        // A failed write asks twice: first the save dialog, then the error box naming the path.
        // Nothing may remain at the target, so there is no picture to read back.
        if (c.width == 0) {
            ASSERT_EQ(asked.size(), 2);
            EXPECT_EQ(asked[1].title, QStringLiteral("Export"));
            EXPECT_EQ(asked[1].text, QStringLiteral("Could not write:\n") + path);
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_EQ(asked.size(), 1);
        QImageReader reader(path);
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(back.size(), QSize(c.width, c.height));
        // depth() counts bits per pixel over all channels, so four 8-bit channels give 32, while
        // 16-bit RGBA would give 64.
        EXPECT_LE(back.depth(), 32) << "8 bits per channel";
    }
}

// The 2400 x 300 field is scaled by 1800 / 2400 = 0.75, which makes the height 300 x 0.75 = 225.
// The field is unsolved, so the overlay export is shown to work without a plate solution.
TEST(ExportView, StarOverlayIsAtMost1800PixelsFromTheToolbarButton) {
    ExportWindow w(2400, 300, false);
    ASSERT_FALSE(w.window.starList().empty());
    w.window.onStarOverlayToggled(true);
    QToolButton* button = nullptr;
    // The button is found by its tooltip, which must already name the overlay after the toggle
    // above. If it does not, button stays null and the assertion below stops the test before the
    // click.
    for (QToolButton* b : w.window.toolbar()->findChildren<QToolButton*>())
        if (b->toolTip().startsWith(QStringLiteral("Export star overlay"))) button = b;
    ASSERT_NE(button, nullptr);
    const QString path = w.dir.filePath("overlay.png");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(path));
    button->click();
    const QImage back(path);
    EXPECT_EQ(back.size(), QSize(1800, 225));
    EXPECT_EQ(w.status(), QStringLiteral("Exported star overlay: %1 (1800 x 225)").arg(path));
}

TEST(ExportView, TheGlassesTintStaysOnTheScreen) {
    ExportWindow w;
    mwtest::showMode(w.window, OutputMode::Anaglyph);
    // Each call has its own answerer with a single answer. The files are PNG, which is lossless,
    // so the two exports can be compared pixel for pixel.
    const auto exportTo = [&](const QString& name) {
        const QString path = w.dir.filePath(name);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(path));
        w.exportView(answers);
        return QImage(path);
    };
    const QImage plain = exportTo("plain.png");
    // Taken before the sliders move, as the untinted reference for the preview check at the end.
    const QImage shownPlain = w.window.preview()->pixmapItem()->pixmap().toImage();
    ASSERT_NE(w.window.controls().redCyan, nullptr);
    w.window.controls().redCyan->setValue(w.window.controls().redCyan->maximum());
    w.window.controls().cyanHue->setValue(w.window.controls().cyanHue->maximum());
    // Shows the mode again so that the preview is drawn with the new slider values.
    mwtest::showMode(w.window, OutputMode::Anaglyph);
    double r = 1, g = 1, b = 1;
    anaglyphGains(r, g, b);
    // Without a gain other than 1 the two exports would match trivially and prove nothing.
    ASSERT_TRUE(r != 1.0 || g != 1.0 || b != 1.0) << "the tint is on";
    const QImage tinted = exportTo("tinted.png");
    // Two null images compare equal, so a failed export or read has to be ruled out before the
    // comparison.
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(tinted, plain);
    EXPECT_NE(w.window.preview()->pixmapItem()->pixmap().toImage(), shownPlain) << "the preview shows the tint";
}
