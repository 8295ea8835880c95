// External depth maps and colour-depth profiles: the size question for
// matching and other proportions, Cancel, bad files, viewing at most 1600
// pixels, clearing with the section's label, and the profile files.
#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

// Ties a temporary folder to a main window for one test. The folder is declared before the window,
// so it is built first and destroyed last, and files a test writes there outlast the window that
// opened them. The widget pointers are borrowed from the window's control panel and must not be
// deleted. With the default sizes no image is opened.
struct MapWindow {
    QTemporaryDir dir;
    MainWindow window;
    QGroupBox* section = nullptr;
    QLabel* current = nullptr;
    QPushButton* view = nullptr;
    QPushButton* load = nullptr;
    QPushButton* clear = nullptr;
    explicit MapWindow(int w = 0, int h = 0) {
        clearSettings();
        mwtest::giveOutputModes(window);
        // setChecked moves the check mark without emitting triggered, unlike the trigger() that
        // stands for a menu choice.
        window.outputModeAction(OutputMode::Source)->setChecked(true);
        // The Shaping tab's section of the control panel.
        const ControlPanelWidgets& ui = window.controls();
        section = ui.depthMapSection;
        current = ui.depthMapLabel;
        view = ui.depthMapView;
        load = ui.depthMapLoad;
        clear = ui.depthMapClear;
        if (w > 0) {
            // The answerer lives just for this load, so a test that makes its own afterwards
            // starts with an empty list of questions.
            ScriptedAnswerer answers;
            window.loadImageFromPath(mwtest::writePng(dir, "image.png", w, h));
        }
    }
};

}  // namespace

// Runs each case twice in the same window: first the question is left unanswered, then it is
// accepted. The second load therefore also shows that the refused one left nothing behind that
// gets in its way.
TEST(DepthMapFile, SizeQuestionForMatchingAndOtherProportions) {
    struct Case {
        int imageW, imageH;
        QString text;
    };
    // The map is 200 x 100 in both cases, a ratio of 2.000. An image of 400 x 200 has the same
    // ratio; 400 x 210 gives 400 / 210 = 1.905, which selects the warning about stretching.
    const std::vector<Case> cases = {
        {400, 200,
         "The depth map is 200 x 100 px; the image is 400 x 200 px.\n\nThe proportions match, so it will be rescaled "
         "to the image with no distortion - only its own resolution limits the detail it can add.\n\nUse it rescaled "
         "anyway?"},
        {400, 210,
         "The depth map is 200 x 100 px; the image is 400 x 210 px.\n\nThe proportions DO NOT match (2.000 vs 1.905), "
         "so it will be stretched to fill the image and its features will land in the wrong places, increasingly so "
         "away from the center.\n\nCrop the map to the image's proportions first for a correct result.\n\nUse it "
         "rescaled anyway?"},
    };
    for (const Case& c : cases) {
        MapWindow m(c.imageW, c.imageH);
        const QString map = mwtest::writePng(m.dir, "map.png", 200, 100);
        // Read after the image is open, so the comparisons below count just what the depth map
        // does to the document.
        const int generation = m.window.documentGenerationCount();
        {
            ScriptedAnswerer answers;  // Cancel
            m.window.loadDepthMapFile(map);
            ASSERT_EQ(answers.asked().size(), 1);
            const Dialogs::Request& asked = answers.asked().at(0);
            EXPECT_EQ(asked.title, "Depth Map");
            EXPECT_EQ(asked.icon, QMessageBox::Warning);
            EXPECT_EQ(asked.text, c.text);
            EXPECT_EQ(asked.choices.at(0).text, "Use rescaled");
        }
        // A refused map must leave the map, the generation count and the label alone; a raised
        // count would report a change that never happened.
        EXPECT_TRUE(m.window.externalDepthMap().empty());
        EXPECT_EQ(m.window.documentGenerationCount(), generation);
        EXPECT_EQ(m.current->text(), "Current: None");

        ScriptedAnswerer answers;
        // Choice 0 is the "Use rescaled" button whose text was checked above.
        answers.push(Answer::chose(0));
        m.window.loadDepthMapFile(map);
        // Accepting does not resample on load: the stored map is still 200 wide although the image
        // is 400 wide.
        EXPECT_EQ(m.window.externalDepthMap().width, 200) << "kept at its own size";
        EXPECT_EQ(m.window.externalDepthMap().channels, 3);
        EXPECT_EQ(m.window.documentGenerationCount(), generation + 1);
        EXPECT_EQ(m.current->text(), "Current: map.png");
        EXPECT_TRUE(m.section->isChecked());
        EXPECT_TRUE(m.view->isEnabled());
        // The load leaves the render timer running, so the picture is brought up to date by a
        // later render and not inside loadDepthMapFile.
        EXPECT_TRUE(m.window.renderTimerObject()->isActive());
    }
}

// Covers the two ways past the size question: the map has the image's exact size, or there is no
// image to compare it with. The last part checks that an installed map takes part in the depth
// key.
TEST(DepthMapFile, SameSizeOrNoImageInstallWithoutAQuestion) {
    for (const bool withImage : {true, false}) {
        MapWindow m(withImage ? 64 : 0, withImage ? 48 : 0);
        ScriptedAnswerer answers;
        m.window.loadDepthMapFile(mwtest::writePng(m.dir, withImage ? "same.png" : "any.png", 64, 48));
        EXPECT_TRUE(answers.asked().isEmpty());
        EXPECT_EQ(m.window.externalDepthMap().height, 48);
        EXPECT_EQ(m.window.externalDepthFilePath(), m.dir.filePath(withImage ? "same.png" : "any.png"));
    }
    // With the map installed its cue token joins the depth key.
    MapWindow m(64, 48);
    {
        ScriptedAnswerer answers;
        m.window.loadDepthMapFile(mwtest::writePng(m.dir, "same.png", 64, 48));
    }
    // The record is written directly and no render follows, because a render would copy the
    // panel's state over these values. 0.5 is exact in binary, so it appears in the key without
    // trailing digits.
    m.window.parameters().depthMapEnabled = true;
    m.window.parameters().depthMapBlend = 0.5f;
    EXPECT_TRUE(m.window.depthCacheKey(false, false).contains("|D|0.5|0|0|1|"));
}

TEST(DepthMapFile, LoadButtonAsksForAFileAndInstallsIt) {
    MapWindow m(64, 48);
    EXPECT_FALSE(m.section->isChecked());
    EXPECT_FALSE(m.load->isEnabled()) << "an unchecked section holds its buttons";
    m.section->setChecked(true);
    EXPECT_FALSE(m.view->isEnabled()) << "nothing to view yet";
    const QString path = mwtest::writePng(m.dir, "picked.png", 64, 48);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::file(path));
        // click() does nothing on a disabled button, so the section has to be checked before this
        // point.
        m.load->click();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, "Load Depth Map");
    }
    EXPECT_EQ(m.window.externalDepthFilePath(), path);
    EXPECT_EQ(m.current->text(), "Current: picked.png");
    EXPECT_TRUE(m.section->isChecked());
    EXPECT_TRUE(m.view->isEnabled());
    EXPECT_TRUE(m.clear->isEnabled());
    // The next render copies the section's state into the record.
    m.window.renderNow();
    EXPECT_TRUE(m.window.parameters().depthMapEnabled);
}

// A refused file must keep the earlier map, its name and the generation count. The second half
// shows that an unusual size alone is no reason for refusal.
TEST(DepthMapFile, BadFilesChangeNothing) {
    MapWindow m(64, 48);
    {
        ScriptedAnswerer answers;
        m.window.loadDepthMapFile(mwtest::writePng(m.dir, "good.png", 64, 48));
    }
    const int generation = m.window.documentGenerationCount();
    // Eight bytes of PNG signature and the six letters of "broken" make 14. The file looks like a
    // PNG from its start and fails only when it is decoded.
    const QString damaged = mwtest::writeBytes(m.dir, "damaged.png", QByteArray("\x89PNG\r\n\x1a\nbroken", 14));
    for (const QString& path : {damaged, m.dir.filePath("missing.png")}) {
        ScriptedAnswerer answers;
        m.window.loadDepthMapFile(path);
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, "Depth Map");
        EXPECT_EQ(answers.asked().at(0).text, "Could not load:\n" + path);
        EXPECT_EQ(m.window.externalDepthDisplayName(), "good.png");
        EXPECT_EQ(m.window.documentGenerationCount(), generation);
    }
    // 1 x 1 and a map far larger than the image are asked about like any
    // other size.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3000, 2250}}) {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));
        m.window.loadDepthMapFile(mwtest::writePng(m.dir, "odd.png", w, h));
        EXPECT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(m.window.externalDepthMap().width, w);
    }
}

// A map 5000 pixels wide is scaled by 1600 / 5000 = 0.32 for the dialog, which turns 5000 x 2500
// into 1600 x 800. The size line must still give the stored size, not the size of the reduced
// picture.
TEST(DepthMapFile, ViewShowsAtMost1600PixelsAndTheStoredSize) {
    MapWindow m(100, 50);  // the panel's buttons work with an image open
    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));
        m.window.loadDepthMapFile(mwtest::writePng(m.dir, "wide.png", 5000, 2500));
    }
    ASSERT_TRUE(m.view->isEnabled());
    QSize shown;
    QString title, sizeLine;
    // Queued before the click, because the click does not return while the dialog is open. The
    // dialog's own event loop runs this function, which copies what it needs into the locals and
    // closes the dialog; without accept() the test would hang.
    QTimer::singleShot(0, [&] {
        auto* dialog = m.window.findChild<QDialog*>("externalDepthView");
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        shown = dialog->findChild<QLabel*>("picture")->pixmap().size();
        sizeLine = dialog->findChild<QLabel*>("size")->text();
        dialog->accept();
    });
    m.view->click();
    EXPECT_EQ(shown, QSize(1600, 800));
    EXPECT_EQ(sizeLine, "5000 x 2500 px");
    EXPECT_EQ(title, "External depth map  -  wide.png");
}

// Clearing counts as one change of the document, and with no map left there is nothing for View or
// Clear to act on.
TEST(DepthMapFile, ClearEmptiesTheMapAndTheSection) {
    MapWindow m(64, 48);
    {
        ScriptedAnswerer answers;
        m.window.loadDepthMapFile(mwtest::writePng(m.dir, "same.png", 64, 48));
    }
    const int generation = m.window.documentGenerationCount();
    EXPECT_TRUE(m.clear->isEnabled());
    m.clear->click();
    EXPECT_TRUE(m.window.externalDepthMap().empty());
    EXPECT_TRUE(m.window.externalDepthDisplayName().isEmpty());
    EXPECT_EQ(m.window.documentGenerationCount(), generation + 1);
    EXPECT_EQ(m.current->text(), "Current: None");
    EXPECT_FALSE(m.view->isEnabled());
    EXPECT_FALSE(m.clear->isEnabled());
}

// The suffix is recognised in either case and kept as typed. Another suffix is not replaced:
// "night.txt" becomes "night.txt.qvcol".
TEST(ColorDepthProfiles, SavedNamesGetTheirSuffixOnce) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"night", "night.qvcol"}, {"night.QVCOL", "night.QVCOL"}, {"night.txt", "night.txt.qvcol"}};
    for (const auto& [typed, written] : cases) {
        MapWindow m;
        m.window.parameters().colorDepthWeight = 0.75f;
        ScriptedAnswerer answers;
        answers.push(Answer::file(m.dir.filePath(typed)));
        m.window.saveColorDepthProfile();
        EXPECT_TRUE(QFile::exists(m.dir.filePath(written))) << written.toStdString();
        // The remembered path is the one written, suffix included, not the one typed, so it names
        // a file that exists.
        EXPECT_EQ(QSettings().value("lastColorDepthPath").toString(), m.dir.filePath(written));
        EXPECT_EQ(m.window.statusBar()->currentMessage(), "Saved color depth profile: " + written);
        EXPECT_EQ(answers.asked().at(0).filter, "Quarvel color depth profile (*.qvcol)");
    }
}

// Saves in one window and loads in another, so the values found there can have come only from the
// file. A third window, still at its defaults, gets the damaged file.
TEST(ColorDepthProfiles, LoadingTurnsColourDepthOnAndBadFilesAreRefused) {
    MapWindow m;
    m.window.parameters().colorDepthWeight = 0.6f;
    m.window.parameters().colorDepthGamma = 1.7f;
    m.window.syncUiFromParams();  // the save reads the panel
    const QString path = m.dir.filePath("saved.qvcol");
    {
        ScriptedAnswerer answers;
        answers.push(Answer::file(path));
        m.window.saveColorDepthProfile();
    }
    MapWindow other;
    // A change on the panel that no render has copied yet survives the
    // profile's rewrite of the controls.
    QSlider* parallax = other.window.controls().parallaxAmount;
    // setValue clamps to the slider's range, so the start value plus 7 has to lie inside it;
    // otherwise the comparison with moved at the end fails.
    const int moved = parallax->value() + 7;
    parallax->setValue(moved);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::file(path));
        other.window.loadColorDepthProfile();
        EXPECT_EQ(answers.asked().at(0).title, "Load Color Depth Profile");
    }
    EXPECT_TRUE(other.window.parameters().colorDepthEnabled);
    // 0.6 and 1.7 have no exact binary form, so these comparisons allow for a difference in the
    // last bits after the trip through panel and file.
    EXPECT_FLOAT_EQ(other.window.parameters().colorDepthWeight, 0.6f);
    EXPECT_FLOAT_EQ(other.window.parameters().colorDepthGamma, 1.7f);
    EXPECT_EQ(other.window.statusBar()->currentMessage(), "Loaded color depth profile: saved.qvcol");
    EXPECT_EQ(parallax->value(), moved);

    const QString damaged = mwtest::writeBytes(other.dir, "bad.qvcol", QByteArray("not a profile\n"));
    MapWindow third;
    ScriptedAnswerer answers;
    // Takes the path directly, without the file dialog, so the one request counted below is the
    // error box.
    third.window.loadColorDepthProfileFile(damaged);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).title, "Load Color Depth Profile");
    EXPECT_TRUE(answers.asked().at(0).text.startsWith("Could not load:\n"));
    EXPECT_FALSE(third.window.parameters().colorDepthEnabled);
    // A refused profile must not schedule a render, as nothing on screen has changed.
    EXPECT_FALSE(third.window.renderTimerObject()->isActive());
}
