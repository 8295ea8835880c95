// Preferences and the small commands around it as the window runs them:
// each handler while the dialog is open, the percent display on a fraction
// box, the ffmpeg reminder at start-up with its "don't remind" switch, the
// extended star catalogue's install signal and "Load stars + starless...".
#include "app/dialogs.h"
#include "app/preferences_dialog.h"
#include "app/settings.h"
#include "mainwindow/main_window.h"
#include "online/star_pack_dialog.h"
#include "tests/app/app_test_support.h"
#include "tests/app/modal_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"
#include "windows/load_starless_stars_dialog.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

// Only direct entries of a top-level menu are searched, and both texts must match exactly,
// mnemonic "&" and trailing dots included. Callers trigger the result at once, so a reworded menu
// entry has to be changed here too.
QAction* menuAction(MainWindow& window, const QString& menu, const QString& text) {
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    }
    return nullptr;
}

// The answerer lives only for this call, so a question raised while loading is not counted in the
// asked() list of the test that follows.
void openImage(MainWindow& window, const QTemporaryDir& dir) {
    ScriptedAnswerer answers;
    window.loadImageFromPath(mwtest::writePng(dir, "a.png", 120, 90));
}

TEST(PreferencesJoin, EachHandlerActsWhileTheDialogIsOpen) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    openImage(window, dir);
    // Set in the parameters first and then copied to the panel, so both hold the same model before
    // the dialog opens.
    window.parameters().starDepthModel = 3;
    window.syncUiFromParams();
    // Loading may have left a render pending. The timer is stopped here and before each signal
    // below, so an active timer can only come from the handler under test.
    window.renderTimerObject()->stop();
    bool ran = false;
    // Has to be armed before the menu entry is triggered, because the trigger does not return
    // until the modal dialog is closed. `ran` then proves that the checks inside were reached.
    whileOpen<PreferencesDialog>(
        [&](PreferencesDialog* dialog) {
            const int generation = window.documentGenerationCount();
            emit dialog->aiModelChanged();
            EXPECT_EQ(window.documentGenerationCount(), generation + 1);

            window.renderTimerObject()->stop();
            emit dialog->catalogChanged();
            EXPECT_TRUE(window.renderTimerObject()->isActive()) << "Real Star depth reads the catalogue";
            EXPECT_TRUE(window.realDepthStatusText().isEmpty());
            EXPECT_TRUE(window.catalogMatchRecord().key.empty());

            window.renderTimerObject()->stop();
            // At weight 0 the AI depth adds nothing to the picture, so a new model must not start
            // a render. This is the counterpart of the catalogue case above.
            window.parameters().aiDepthWeight = 0.0f;
            emit dialog->aiDepthModelChanged();
            EXPECT_FALSE(window.renderTimerObject()->isActive()) << "AI depth is not in use";

            // The setting is written before the signal, since the signal carries no data and the
            // handler has to look the group up itself.
            QSettings().setValue("ui/toolbar/tools", false);
            emit dialog->toolbarGroupsChanged();
            // isVisibleTo() asks whether the button would show if the toolbar did, so the check
            // works although the window is never shown.
            bool toolsShown = false;
            for (QToolButton* b : window.toolbar()->findChildren<QToolButton*>())
                if (b->toolTip() == "Detected stars table...") toolsShown = b->isVisibleTo(window.toolbar());
            EXPECT_FALSE(toolsShown);
        },
        &ran);
    menuAction(window, "&Edit", "&Preferences...")->trigger();
    EXPECT_TRUE(ran);
}

TEST(PreferencesJoin, PercentDisplaySwitchesARegisteredBoxAndBack) {
    clearSettings();
    // The window must start in fraction mode, or the box would already be converted when it is
    // registered.
    setShowPercent(false);
    MainWindow window;
    QDoubleSpinBox box;
    // Decimals and range come before the value, because the spin box rounds and clamps whatever it
    // is given to the limits in force at that moment.
    box.setDecimals(2);
    box.setRange(0.0, 1.0);
    box.setValue(0.35);
    window.registerFractionSpinBox(&box);
    int changes = 0;
    // Connected after the set-up, so the count covers only the two display switches and not the
    // initial 0.35.
    QObject::connect(&box, &QDoubleSpinBox::valueChanged, [&] { ++changes; });

    bool ran = false;
    // The callback changes nothing but the setting; the window has to take it up and convert the
    // box as part of openPreferences().
    whileOpen<PreferencesDialog>([](PreferencesDialog*) { setShowPercent(true); }, &ran);
    window.openPreferences();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(window.percentDisplayed());
    // 0.35 times 100 gives 35 with no decimals left. The step is not simply scaled: Qt's default
    // step of 1.0 would become 100, not 5.
    EXPECT_DOUBLE_EQ(box.value(), 35.0);
    EXPECT_EQ(box.suffix(), "%");
    EXPECT_EQ(box.decimals(), 0);
    EXPECT_DOUBLE_EQ(box.singleStep(), 5.0);

    // The way back goes without the dialog: 35 becomes 0.35 again and the upper limit returns to
    // 1.0. The change count below covers both directions.
    setShowPercent(false);
    window.applyPercentDisplay();
    EXPECT_DOUBLE_EQ(box.value(), 0.35);
    EXPECT_TRUE(box.suffix().isEmpty());
    EXPECT_DOUBLE_EQ(box.maximum(), 1.0);
    EXPECT_EQ(changes, 0) << "the switch is display only";
}

// Makes ffmpeg impossible to find in either place: the configured path names a file that does not
// exist, and PATH holds only an empty folder.
class NoFfmpeg : public ::testing::Test {
protected:
    QTemporaryDir emptyPath;
    // Read by the member initializer, before SetUp replaces the variable.
    QByteArray savedPath = qgetenv("PATH");
    void SetUp() override {
        clearSettings();
        // Must follow clearSettings(), which would otherwise wipe this path again.
        setFfmpegPath(emptyPath.filePath("missing-ffmpeg"));
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
        ASSERT_FALSE(ffmpegAvailable());
    }
    // PATH belongs to the whole process, so later tests would inherit the empty folder. GoogleTest
    // runs this even when the assertion in SetUp fails.
    void TearDown() override { qputenv("PATH", savedPath); }
};

TEST_F(NoFfmpeg, TheReminderAtStartCanBeTurnedOffOrOpensPreferences) {
    MainWindow window;
    {
        ScriptedAnswerer answers;
        // Choice 1 is the one that does not open Preferences; choice 0 is checked below as "Open
        // Preferences...". The ticked box is what must end up in the settings.
        Answer ok = Answer::chose(1);
        ok.checked = true;
        answers.push(ok);
        window.runStartupChecks();
        ASSERT_EQ(answers.asked().size(), 1);
        const Dialogs::Request& r = answers.asked()[0];
        EXPECT_EQ(r.title, "ffmpeg not found");
        EXPECT_EQ(r.text, "ffmpeg was not found on your PATH.");
        EXPECT_EQ(r.checkBoxText, "Don't remind me again");
        ASSERT_EQ(r.choices.size(), 2);
        EXPECT_EQ(r.choices[0].text, "Open Preferences...");
        EXPECT_EQ(r.choices[0].role, QMessageBox::ActionRole);
    }
    EXPECT_TRUE(QSettings().value("ffmpeg/warnDismissed").toBool());
    {
        // A new answerer begins with an empty list, so a reminder shown on this second run could
        // not hide behind the first one.
        ScriptedAnswerer answers;
        window.runStartupChecks();
        EXPECT_TRUE(answers.asked().isEmpty()) << "dismissed stays dismissed";
    }

    // Switching the reminder back on makes the question appear again. This time it is answered
    // with choice 0 and the box left alone, so the setting must still be false at the end.
    QSettings().setValue("ffmpeg/warnDismissed", false);
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));
    bool opened = false;
    whileOpen<PreferencesDialog>([](PreferencesDialog*) {}, &opened);
    window.runStartupChecks();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(QSettings().value("ffmpeg/warnDismissed").toBool());
}

TEST_F(NoFfmpeg, TheExportsOpenPreferencesFromTheirFfmpegQuestion) {
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    openImage(window, dir);
    // Both exports must offer the same way into Preferences. std::function gives the two lambdas a
    // common type so that they fit in one list.
    for (const std::function<void()>& command : std::vector<std::function<void()>>{
             [&] { window.exportAnimation(); }, [&] { window.exportAppleSpatial(); }}) {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));
        bool opened = false;
        whileOpen<PreferencesDialog>([](PreferencesDialog*) {}, &opened);
        command();
        // Only the first question is pinned down; a command may ask more after Preferences closes.
        ASSERT_GE(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, "ffmpeg required");
        EXPECT_TRUE(opened);
    }
}

TEST(StarPackJoin, AnInstalledPackForgetsTheCatalogueAndRenders) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    openImage(window, dir);
    window.renderTimerObject()->stop();
    const int generation = window.documentGenerationCount();
    bool ran = false;
    // The signal is emitted by hand, so the test needs neither a download nor a real pack, only
    // the window's reaction to it.
    whileOpen<StarPackDialog>([](StarPackDialog* dialog) { emit dialog->catalogInstalled(); }, &ran);
    menuAction(window, "&Help", "&Extended Star Catalog...")->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(window.documentGenerationCount(), generation + 1);
    EXPECT_TRUE(window.renderTimerObject()->isActive());
}

TEST(PairJoin, TheToolbarCommandAsksForBothFilesThenLoadsThePair) {
    clearSettings();
    QTemporaryDir dir;
    // Both fields share size and third argument and differ only in the star list, so the layer
    // written below is the difference the stars make.
    const qve::Image without = mwtest::starField(120, 90, 3, {});
    const qve::Image with = mwtest::starField(120, 90, 3, mwtest::latticeStars(120, 90, 3, 2));
    const QString starless = mwtest::writeFieldPng(dir, "starless.png", without);
    const QString stars = mwtest::writeFieldPng(dir, "stars.png", mwtest::starsOnlyLayer(with, without));
    MainWindow window;
    mwtest::giveOutputModes(window);
    QToolButton* button = nullptr;
    for (QToolButton* b : window.toolbar()->findChildren<QToolButton*>())
        if (b->toolTip() == "Load stars + starless...") button = b;
    ASSERT_NE(button, nullptr);

    struct Case {
        QString starless, stars;
        bool loaded;
    };
    // Both cases use the same window. The incomplete one runs first, while no pair is loaded yet,
    // so isPairLoaded() can tell a refusal from a success.
    for (const Case& c : {Case{starless, QString(), false}, Case{starless, stars, true}}) {
        bool ran = false;
        whileOpen<LoadStarlessStarsDialog>(
            [c](LoadStarlessStarsDialog* dialog) {
                // The fields are told apart by their order alone: starless first, stars second. A
                // change in the dialog's field order has to be followed here.
                const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
                ASSERT_EQ(fields.size(), 2);
                fields[0]->setText(c.starless);
                fields[1]->setText(c.stars);
                dialog->accept();
            },
            &ran);
        // Created before the click, so it catches the question that follows when the stars path is
        // left empty.
        ScriptedAnswerer answers;
        button->click();
        ASSERT_TRUE(ran);
        EXPECT_EQ(window.isPairLoaded(), c.loaded);
        if (!c.loaded) {
            ASSERT_EQ(answers.asked().size(), 1);
            EXPECT_EQ(answers.asked()[0].text, "Select both a starless image and a stars-only image.");
        }
    }
}

}  // namespace
