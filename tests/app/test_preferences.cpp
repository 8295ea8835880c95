// Preferences dialog: the values it shows on a fresh store, every control
// writing its setting, the status lines (escaped paths and reader texts),
// Browse buttons answered through the dialog seam, restoring defaults, and
// the window shrinking when a section folds. Screenshots go to the build
// folder.
#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "app/preferences_dialog.h"
#include "app/screen_fit.h"
#include "stars/starless_ai.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fit_check.h"
#include "tests/astrometry/catalog_writer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The search goes through the whole widget tree, so controls nested inside folded sections are
// found too. A missing name is recorded as a failure but does not stop the test: null is returned,
// and a caller that uses it at once crashes just after the name is printed. Renaming an object in
// the dialog therefore means renaming it here.
template <class T>
T* child(QWidget& w, const char* name) {
    T* found = w.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// This is the label's raw rich text, not what the user reads: a "<" in a path appears here as
// "&lt;", and the tests below compare against that escaped form.
QString status(QWidget& w, const char* name) { return child<QLabel>(w, name)->text(); }

// The generator is seeded afresh with a fixed number on each call, so a given star count yields
// the same catalogue in every run. The result must be checked by the caller, since a failed write
// is only returned.
bool writeCatalog(const QString& path, int stars) {
    std::mt19937_64 rng(7);
    return qvtest::writeFile(QFile::encodeName(path).toStdString(),
                             qvtest::buildCatalog(qvtest::randomStars(rng, size_t(stars), 10, 20,
                                                                      5, 4, 12),
                                                  1, false));
}

// Each test gets its own instance, and with it an empty temporary folder that is deleted at the
// end. The settings store, the theme manager, PATH and the user catalogue folder are shared by the
// whole process, so SetUp() has to bring them to a known state.
class Preferences : public testing::Test {
protected:
    QTemporaryDir tmp;
    // Read while the fixture is constructed, which is before SetUp() replaces the variable.
    QByteArray oldPath = qgetenv("PATH");
    void SetUp() override {
        clearSettings();
        ThemeManager::instance()->restoreDefaults();
        // Cleared a second time because resetting the theme may itself store values, and the first
        // test expects a store without a single key.
        clearSettings();
        // This folder lies outside the temporary one, so a catalogue left there by an earlier test
        // would be picked up by the default search and "No catalog found." would not appear.
        QDir(userCatalogDir()).removeRecursively();
        ASSERT_TRUE(tmp.isValid());
        QDir().mkpath(tmp.path() + "/emptybin");
        // With one empty folder as the whole search path, an ffmpeg installed on the machine
        // cannot be detected, and the status is the same everywhere.
        qputenv("PATH", QFile::encodeName(tmp.path() + "/emptybin"));
    }
    // The test framework calls this even after a failed ASSERT in SetUp() or in the test, so the
    // altered PATH does not leak into later tests.
    void TearDown() override { qputenv("PATH", oldPath); }

    // Creates the parent folders as well and hands the path back, so a call can stand where the
    // path is needed. The permissions are set explicitly because a newly created file has no
    // execute bit.
    QString makeExecutable(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

TEST_F(Preferences, AFreshStoreShowsEveryDefault) {
    PreferencesDialog d;
    EXPECT_EQ(d.windowTitle(), "Preferences");
    EXPECT_EQ(child<QComboBox>(d, "themeMode")->currentIndex(), 0);
    EXPECT_FALSE(child<QCheckBox>(d, "unitsBox")->isChecked());
    for (const char* g : {"toolbar_view", "toolbar_loadSave", "toolbar_export", "toolbar_play",
                          "toolbar_flyby", "toolbar_tools"})
        EXPECT_TRUE(child<QCheckBox>(d, g)->isChecked()) << g;
    // The spin box is usable because "play to end" is off; the two controls exclude each other.
    EXPECT_EQ(child<QSpinBox>(d, "pointsAheadSpin")->value(), 4);
    EXPECT_TRUE(child<QSpinBox>(d, "pointsAheadSpin")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(d, "playToEndBox")->isChecked());
    // This default depends on the OpenGL driver: it is on with a hardware driver or with none, and
    // off with a software rasteriser, so the expectation presumes a run without one.
    EXPECT_TRUE(child<QCheckBox>(d, "gpuBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(d, "trueColorBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(d, "ffmpegWarnBox")->isChecked());
    EXPECT_EQ(child<QSpinBox>(d, "cacheSpin")->value(), 80);
    EXPECT_TRUE(child<QCheckBox>(d, "autosaveBox")->isChecked());
    EXPECT_EQ(child<QSpinBox>(d, "autosaveMinutes")->value(), 10);
    EXPECT_TRUE(child<QCheckBox>(d, "updateBox")->isChecked());
    // Each of these buttons undoes a stored path, so with nothing stored there is nothing for it
    // to do.
    for (const char* b : {"aiModelDefault", "aiDepthDefault", "gaiaDefault", "solveDefault",
                          "ffmpegAutoDetect", "workFolderClear"})
        EXPECT_FALSE(child<QPushButton>(d, b)->isEnabled()) << b;
    // The button's text is its colour in upper-case hex: the default accent (85, 170, 255) becomes
    // 55, AA, FF.
    EXPECT_EQ(child<QPushButton>(d, "accentButton")->text(), "#55AAFF");
    EXPECT_EQ(child<QPushButton>(d, "secondaryColorButton")->text(), "#FFF8B1");
    EXPECT_TRUE(status(d, "ffmpegStatus").contains("Not found."));
    EXPECT_TRUE(status(d, "gaiaStatus").contains("No catalog found."));
    // Without any catalogue none is shown as in use, and both lines name the
    // button beside them and the command that downloads one.
    EXPECT_TRUE(status(d, "solveStatus").contains("No catalog found."));
    EXPECT_FALSE(status(d, "solveStatus").contains("Using the detected"));
    for (const char* row : {"gaia", "solve", "aiModel"}) {
        // A row whose model is ready has no need to send the user to a button, so it is passed
        // over.
        if (QString(row) == "aiModel" && status(d, "aiModelStatus").contains("Ready:")) continue;
        const QString text = status(d, (QString(row) + "Status").toLatin1());
        // A quoted button name in a status line is the button beside it.
        const qsizetype open = text.indexOf("Click \"", 0, Qt::CaseInsensitive);
        // The opening phrase with its quote is 7 characters long. For a text starting with Click
        // "Browse", open is 0, the name starts at 7 and the closing quote is at 13, which leaves
        // 13 - 0 - 7 = 6 characters. A status without the phrase passes here; the next loop
        // demands the button name for both catalogue rows.
        if (open >= 0) {
            const QString quoted = text.mid(open + 7, text.indexOf('"', open + 7) - open - 7);
            EXPECT_EQ(quoted, child<QPushButton>(d, (QString(row) + "Load").toLatin1())->text()) << row;
        }
    }
    for (const char* row : {"gaia", "solve"}) {
        const QString text = status(d, (QString(row) + "Status").toLatin1());
        // The menu path is looked for with "&gt;" because the label text is markup.
        EXPECT_TRUE(text.contains("Help &gt; Extended Star Catalog")) << row;
        EXPECT_TRUE(text.contains("\"" + child<QPushButton>(d, (QString(row) + "Load").toLatin1())->text() + "\""))
            << row;
    }
    EXPECT_TRUE(status(d, "workFolderStatus").contains("The last folder used for each kind of file"));
    EXPECT_TRUE(status(d, "aiDepthStatus").contains("Not found."));
    EXPECT_TRUE(status(d, "aiModelStatus").contains("Unavailable:"));
    // Three sections open, two folded.
    for (const auto& [title, collapsed] :
         std::vector<std::pair<const char*, bool>>{{"Interface", false},
                                                   {"Rendering", false},
                                                   {"Video export (ffmpeg)", false},
                                                   {"System", true},
                                                   {"Catalogs and AI models", true}})
        EXPECT_EQ(child<CollapsibleGroupBox>(d, title)->isCollapsed(), collapsed) << title;
    EXPECT_TRUE(QSettings().allKeys().isEmpty());  // building the dialog writes nothing

    d.resize(d.sizeHint());
    d.show();
    QCoreApplication::processEvents();
    d.grab().save(screenshotPath("preferences_default.png"));
    // Unfolding is followed by a turn of the event loop before the height is taken, because the
    // dialog adjusts its size in a posted step. Only then does the size hint cover all the open
    // sections for the second screenshot.
    for (auto* box : d.findChildren<CollapsibleGroupBox*>()) box->setCollapsed(false);
    QCoreApplication::processEvents();
    d.resize(d.width(), d.sizeHint().height());
    QCoreApplication::processEvents();
    d.grab().save(screenshotPath("preferences_all_open.png"));
}

TEST_F(Preferences, ControlsWriteTheirSettingsAtOnce) {
    PreferencesDialog d;
    // The spy is connected before any control is touched, so its final count of 1 also shows that
    // the controls changed ahead of the toolbar box do not emit this signal.
    QSignalSpy toolbars(&d, &PreferencesDialog::toolbarGroupsChanged);
    auto* toEnd = child<QCheckBox>(d, "playToEndBox");
    auto* ahead = child<QSpinBox>(d, "pointsAheadSpin");
    toEnd->setChecked(true);
    EXPECT_FALSE(ahead->isEnabled());
    EXPECT_TRUE(playPointToEnd());
    toEnd->setChecked(false);
    EXPECT_TRUE(ahead->isEnabled());
    ahead->setValue(9);
    EXPECT_EQ(playPointAhead(), 9);

    auto* autosave = child<QCheckBox>(d, "autosaveBox");
    autosave->setChecked(false);
    EXPECT_FALSE(child<QSpinBox>(d, "autosaveMinutes")->isEnabled());
    EXPECT_FALSE(autosaveEnabled());
    // The spin box is disabled at this point, yet setting its value from code still stores it: the
    // interval is kept apart from the on/off switch.
    child<QSpinBox>(d, "autosaveMinutes")->setValue(25);
    EXPECT_EQ(autosaveMinutes(), 25);
    child<QSpinBox>(d, "cacheSpin")->setValue(33);
    EXPECT_EQ(previewCacheRamPercent(), 33);

    // The box works in reverse to the setting: ticked means units, so showPercent() turns false.
    child<QCheckBox>(d, "unitsBox")->setChecked(true);
    EXPECT_FALSE(showPercent());
    child<QCheckBox>(d, "gpuBox")->setChecked(false);
    EXPECT_FALSE(gpu3dPreview());
    child<QCheckBox>(d, "trueColorBox")->setChecked(false);
    EXPECT_FALSE(starsTrueColor());
    child<QCheckBox>(d, "updateBox")->setChecked(false);
    EXPECT_FALSE(updateAutoCheck());
    // Also reversed: clearing "warn me" stores the warning as dismissed, which is true.
    child<QCheckBox>(d, "ffmpegWarnBox")->setChecked(false);
    EXPECT_TRUE(QSettings().value("ffmpeg/warnDismissed").toBool());
    child<QCheckBox>(d, "toolbar_flyby")->setChecked(false);
    // The fallback is true so that a key that was not written fails the test instead of passing
    // for a stored false.
    EXPECT_FALSE(QSettings().value("ui/toolbar/flyby", true).toBool());
    EXPECT_EQ(toolbars.count(), 1);

    // The position in the list is the mode number itself, so reordering the entries would change
    // what stored settings mean.
    child<QComboBox>(d, "themeMode")->setCurrentIndex(2);
    EXPECT_EQ(ThemeManager::instance()->mode(), 2);
    EXPECT_EQ(QSettings().value("theme/mode").toInt(), 2);
    d.resize(d.sizeHint());
    d.show();
    QCoreApplication::processEvents();
    d.grab().save(screenshotPath("preferences_dark.png"));
    // The theme manager outlives this test, so the mode is put back for whatever runs next in the
    // process.
    ThemeManager::instance()->setModeTransient(0);
}

TEST_F(Preferences, RestoreDefaultsResetsOnlyThemeAndPlayback) {
    // Set before the dialog is built, so the button has to pick the colour up at construction:
    // (200, 10, 10) reads C8, 0A, 0A. Its caption turns white on this dark red, while the yellow
    // used in the colour test below gets black.
    ThemeManager::instance()->setAccent(QColor(200, 10, 10));
    PreferencesDialog d;
    EXPECT_EQ(child<QPushButton>(d, "accentButton")->text(), "#C80A0A");
    EXPECT_TRUE(child<QPushButton>(d, "accentButton")->styleSheet().contains("color:white"));
    // All the values changed from here on differ from their defaults, so after the click each one
    // shows whether it was reset. Units, toolbar group and GPU choice must survive; cache share,
    // play to end and true colour must go back.
    child<QCheckBox>(d, "unitsBox")->setChecked(true);
    child<QCheckBox>(d, "toolbar_tools")->setChecked(false);
    child<QCheckBox>(d, "gpuBox")->setChecked(false);
    child<QSpinBox>(d, "cacheSpin")->setValue(40);
    child<QCheckBox>(d, "playToEndBox")->setChecked(true);
    child<QCheckBox>(d, "trueColorBox")->setChecked(false);
    QTest::mouseClick(child<QPushButton>(d, "restoreDefaults"), Qt::LeftButton);
    EXPECT_EQ(ThemeManager::instance()->mode(), 0);
    EXPECT_EQ(ThemeManager::instance()->accent(), QColor(85, 170, 255));
    EXPECT_EQ(child<QComboBox>(d, "themeMode")->currentIndex(), 0);
    EXPECT_EQ(child<QPushButton>(d, "accentButton")->text(), "#55AAFF");
    EXPECT_EQ(previewCacheRamPercent(), 80);
    EXPECT_FALSE(playPointToEnd());
    EXPECT_TRUE(starsTrueColor());
    EXPECT_EQ(playPointAhead(), 4);
    // Left as they were.
    EXPECT_FALSE(showPercent());
    EXPECT_FALSE(QSettings().value("ui/toolbar/tools").toBool());
    EXPECT_FALSE(gpu3dPreview());
}

TEST_F(Preferences, ColourButtonsAskThroughTheSeam) {
    // Answers are used up in the order they were pushed, one for each question the dialog asks,
    // and have to be queued before the click that asks. asked() keeps the questions in the same
    // order.
    Dialogs::ScriptedAnswerer script;
    script.push(Dialogs::Answer::colour(QColor(255, 255, 0)));
    script.push(Dialogs::Answer::cancel());
    PreferencesDialog d;
    QTest::mouseClick(child<QPushButton>(d, "accentButton"), Qt::LeftButton);
    EXPECT_EQ(ThemeManager::instance()->accent(), QColor(255, 255, 0));
    EXPECT_EQ(child<QPushButton>(d, "accentButton")->text(), "#FFFF00");
    EXPECT_TRUE(child<QPushButton>(d, "accentButton")->styleSheet().contains("color:black"));
    QTest::mouseClick(child<QPushButton>(d, "secondaryColorButton"), Qt::LeftButton);
    // The second answer was a cancel, so the default (255, 248, 177), shown as #FFF8B1, stays.
    EXPECT_EQ(ThemeManager::instance()->sectionTitleColor(), QColor(255, 248, 177));
    ASSERT_EQ(script.asked().size(), 2);
    EXPECT_EQ(script.asked()[0].title, "Accent color");
    // The picker starts from the accent in force before the click, not from the colour just
    // chosen.
    EXPECT_EQ(script.asked()[0].initialColor, QColor(85, 170, 255));
    EXPECT_EQ(script.asked()[1].title, "Secondary color");
}

TEST_F(Preferences, FfmpegStatusFollowsTheConfiguredFileAndThePath) {
    const QString onPath = makeExecutable(tmp.path() + "/bin/ffmpeg");
    // PATH has to point at the new folder before the dialog is constructed, as the status is first
    // worked out there.
    qputenv("PATH", QFile::encodeName(tmp.path() + "/bin"));
    const QString configured = makeExecutable(tmp.path() + "/own <b>&/ffmpeg");
    Dialogs::ScriptedAnswerer script;
    script.push(Dialogs::Answer::file(configured));
    PreferencesDialog d;
    EXPECT_TRUE(status(d, "ffmpegStatus").contains("Auto-detected on PATH:"));
    EXPECT_TRUE(status(d, "ffmpegStatus").contains(onPath));

    QTest::mouseClick(child<QPushButton>(d, "ffmpegLocate"), Qt::LeftButton);
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked()[0].title, "Locate the ffmpeg executable");
    // The file picker opens where the ffmpeg in use was found, here the detected one, since no
    // path is configured yet.
    EXPECT_EQ(script.asked()[0].directory, tmp.path() + "/bin");
    EXPECT_EQ(script.asked()[0].filter, "ffmpeg (ffmpeg.exe);;Executables (*.exe);;All files (*)");
    EXPECT_EQ(ffmpegConfiguredPath(), configured);
    // The folder name holds markup: it is shown, never interpreted.
    EXPECT_TRUE(status(d, "ffmpegStatus").contains("Set:"));
    EXPECT_TRUE(status(d, "ffmpegStatus").contains("own &lt;b&gt;&amp;/ffmpeg"));
    EXPECT_FALSE(status(d, "ffmpegStatus").contains("<b>"));
    EXPECT_TRUE(child<QPushButton>(d, "ffmpegAutoDetect")->isEnabled());

    // The file goes but the stored path stays. A second dialog must report the missing file rather
    // than quietly show the ffmpeg that is still on PATH; clearing the path with the button brings
    // that one back.
    QFile::remove(configured);
    PreferencesDialog again;
    EXPECT_TRUE(status(again, "ffmpegStatus").contains("Configured path is missing:"));
    QTest::mouseClick(child<QPushButton>(again, "ffmpegAutoDetect"), Qt::LeftButton);
    EXPECT_TRUE(ffmpegConfiguredPath().isEmpty());
    EXPECT_TRUE(status(again, "ffmpegStatus").contains("Auto-detected on PATH:"));
    EXPECT_FALSE(child<QPushButton>(again, "ffmpegAutoDetect")->isEnabled());
}

TEST_F(Preferences, CatalogueStatusesReportSetsErrorsAndTheSameFileNote) {
    const QString folder = tmp.path() + "/cat <i>";
    QDir().mkpath(folder);
    // The numbered file beside the base file belongs to the same set, so loading the base alone
    // gives 1500 + 20 = 1520 stars in 2 files.
    ASSERT_TRUE(writeCatalog(folder + "/gaia_qv.cat", 1500));
    ASSERT_TRUE(writeCatalog(folder + "/gaia_qv_001.cat", 20));
    QFile bad(folder + "/broken.cat");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The contents look like markup so that any part of them quoted in the reader's error text
    // would show up as a raw tag in the status.
    bad.write("<b>not a catalogue</b> with some more bytes to read");
    bad.close();

    Dialogs::ScriptedAnswerer script;
    // Three answers serve the first three clicks. The fourth click, on "gaiaLoad" again, finds
    // none left and counts as cancelled.
    script.push(Dialogs::Answer::file(folder + "/gaia_qv.cat"));
    script.push(Dialogs::Answer::file(folder + "/gaia_qv.cat"));
    script.push(Dialogs::Answer::file(folder + "/broken.cat"));
    PreferencesDialog d;
    QSignalSpy catalog(&d, &PreferencesDialog::catalogChanged);
    QSignalSpy solve(&d, &PreferencesDialog::solveCatalogChanged);

    QTest::mouseClick(child<QPushButton>(d, "gaiaLoad"), Qt::LeftButton);
    EXPECT_EQ(script.asked()[0].title, "Locate the Real depth star catalog");
    EXPECT_EQ(script.asked()[0].directory, starPackDir());
    EXPECT_EQ(catalog.count(), 1);
    const QString gaia = status(d, "gaiaStatus");
    EXPECT_TRUE(gaia.contains("Real depth from:")) << gaia.toStdString();
    // The count goes through QLocale because the status groups digits by locale, for example
    // 1,520.
    EXPECT_TRUE(gaia.contains(QLocale().toString(1520) + " stars in 2 files: base + 1 extended from "))
        << gaia.toStdString();
    EXPECT_TRUE(gaia.contains("cat &lt;i&gt;"));
    EXPECT_FALSE(gaia.contains("<i>"));
    EXPECT_FALSE(gaia.contains("(default)"));
    EXPECT_TRUE(child<QPushButton>(d, "gaiaDefault")->isEnabled());
    // Solving now falls back to that catalogue, and says so.
    EXPECT_TRUE(status(d, "solveStatus").contains("Using the detected Real depth catalog"));

    QTest::mouseClick(child<QPushButton>(d, "solveLoad"), Qt::LeftButton);
    EXPECT_EQ(script.asked()[1].title, "Locate a plate-solving catalog");
    EXPECT_EQ(solve.count(), 1);
    QString solving = status(d, "solveStatus");
    EXPECT_TRUE(solving.contains("Solving with:"));
    // Solving counts the picked file by itself, hence 1500 here against 1520 for the set above.
    EXPECT_TRUE(solving.contains(QLocale().toString(1500) + " stars in this file"));
    EXPECT_TRUE(solving.contains("This is the Real depth catalog."));

    QTest::mouseClick(child<QPushButton>(d, "solveLoad"), Qt::LeftButton);
    // With a solving catalogue configured, the picker opens in that file's folder.
    EXPECT_EQ(script.asked()[2].directory, folder);
    solving = status(d, "solveStatus");
    EXPECT_TRUE(solving.contains("Invalid:"));
    EXPECT_FALSE(solving.contains("This is the Real depth catalog."));
    EXPECT_FALSE(solving.contains("<b>"));
    EXPECT_FALSE(solving.contains("<i>"));

    // A cancelled pick changes nothing; "Use default" clears.
    QTest::mouseClick(child<QPushButton>(d, "gaiaLoad"), Qt::LeftButton);
    EXPECT_EQ(gaiaCatalogConfiguredPath(), folder + "/gaia_qv.cat");
    // Still 1: the signal reports a change of catalogue, not a click on the button. Clearing the
    // path below is a change and makes it 2.
    EXPECT_EQ(catalog.count(), 1);
    QTest::mouseClick(child<QPushButton>(d, "gaiaDefault"), Qt::LeftButton);
    EXPECT_TRUE(gaiaCatalogConfiguredPath().isEmpty());
    EXPECT_EQ(catalog.count(), 2);
    EXPECT_TRUE(status(d, "gaiaStatus").contains("No catalog found."));

    // The default search: a base file alone in the per-user folder.
    QDir().mkpath(userCatalogDir());
    ASSERT_TRUE(writeCatalog(userCatalogDir() + "/gaia_qv.cat", 3));
    PreferencesDialog fresh;
    EXPECT_TRUE(status(fresh, "gaiaStatus").contains("  (default)"));
    EXPECT_TRUE(status(fresh, "gaiaStatus").contains("3 stars in the base catalog alone"));
    // A valid base catalogue is still in the per-user folder, but a configured path takes
    // precedence even when its file is unreadable, and the error is shown instead of a silent
    // fallback.
    setGaiaCatalogPath(folder + "/broken.cat");
    PreferencesDialog broken;
    EXPECT_TRUE(status(broken, "gaiaStatus").contains("Invalid:"));
    EXPECT_FALSE(status(broken, "gaiaStatus").contains("<b>"));
    QDir(userCatalogDir()).removeRecursively();
}

TEST_F(Preferences, ModelAndWorkFolderRows) {
    Dialogs::ScriptedAnswerer script;
    const QString model = tmp.path() + "/m & <model>.onnx";
    // An empty file is enough, because this row's "Ready:" does not depend on the model's
    // contents. The unnamed QFile closes it again at the end of the statement.
    QFile(model).open(QIODevice::WriteOnly);
    const QString work = tmp.path() + "/work <dir>";
    QDir().mkpath(work);
    script.push(Dialogs::Answer::file(model));
    script.push(Dialogs::Answer::file(work));
    // This file is deliberately not created: the path must be stored and handed to the module all
    // the same, while the status explains why it cannot run.
    script.push(Dialogs::Answer::file(tmp.path() + "/stars.onnx"));
    PreferencesDialog d;
    QSignalSpy depth(&d, &PreferencesDialog::aiDepthModelChanged);
    QSignalSpy stars(&d, &PreferencesDialog::aiModelChanged);

    QTest::mouseClick(child<QPushButton>(d, "aiDepthLoad"), Qt::LeftButton);
    EXPECT_EQ(script.asked()[0].title, "Locate the AI depth model");
    EXPECT_EQ(script.asked()[0].directory, QCoreApplication::applicationDirPath());
    EXPECT_EQ(script.asked()[0].filter, "ONNX model (*.onnx);;All files (*)");
    EXPECT_EQ(depth.count(), 1);
    EXPECT_TRUE(status(d, "aiDepthStatus").contains("Ready:"));
    EXPECT_TRUE(status(d, "aiDepthStatus").contains("m &amp; &lt;model&gt;.onnx"));
    EXPECT_TRUE(child<QPushButton>(d, "aiDepthDefault")->isEnabled());
    QTest::mouseClick(child<QPushButton>(d, "aiDepthDefault"), Qt::LeftButton);
    EXPECT_TRUE(aiDepthModelConfiguredPath().isEmpty());
    EXPECT_EQ(depth.count(), 2);

    QTest::mouseClick(child<QPushButton>(d, "workFolderChoose"), Qt::LeftButton);
    EXPECT_EQ(script.asked()[1].kind, Dialogs::Kind::ExistingDirectory);
    EXPECT_EQ(script.asked()[1].title, "Choose the default folder for saved new work");
    EXPECT_EQ(defaultWorkFolder(), work);
    EXPECT_TRUE(status(d, "workFolderStatus").contains("work &lt;dir&gt;"));
    EXPECT_TRUE(child<QPushButton>(d, "workFolderClear")->isEnabled());
    // The setting now names a folder that is gone. The new dialog must say that the last folder is
    // used instead, and still let the user clear the entry.
    QDir(work).removeRecursively();
    PreferencesDialog again;
    EXPECT_TRUE(status(again, "workFolderStatus").contains("Missing - using the last folder"));
    QTest::mouseClick(child<QPushButton>(again, "workFolderClear"), Qt::LeftButton);
    EXPECT_TRUE(defaultWorkFolder().isEmpty());

    QTest::mouseClick(child<QPushButton>(d, "aiModelLoad"), Qt::LeftButton);
    EXPECT_EQ(script.asked()[2].title, "Locate the AI Star Separation model");
    EXPECT_EQ(aiModelPath(), tmp.path() + "/stars.onnx");
    // The separation module must see the new path as soon as it is chosen, without a restart; once
    // cleared, it goes back to the model beside the application.
    EXPECT_EQ(QString::fromStdString(StarlessAI::modelPath()), tmp.path() + "/stars.onnx");
    EXPECT_EQ(stars.count(), 1);
    EXPECT_TRUE(child<QPushButton>(d, "aiModelDefault")->isEnabled());
    // The module says why it cannot run: no runtime beside this test, or no
    // file at the chosen path.
    EXPECT_TRUE(status(d, "aiModelStatus").contains("Unavailable:"));
    EXPECT_TRUE(status(d, "aiModelStatus").contains("could not be loaded") ||
                status(d, "aiModelStatus").contains("no model file at"));
    EXPECT_TRUE(status(d, "aiModelStatus").contains("libonnxruntime.so.1 next to the app"));
    QTest::mouseClick(child<QPushButton>(d, "aiModelDefault"), Qt::LeftButton);
    EXPECT_TRUE(aiModelPath().isEmpty());
    EXPECT_EQ(QString::fromStdString(StarlessAI::modelPath()),
              QCoreApplication::applicationDirPath() + "/qv_stls.onnx");
    EXPECT_EQ(stars.count(), 2);
}

TEST_F(Preferences, FoldingASectionShrinksTheWindowOnTheNextTurn) {
    PreferencesDialog d;
    d.show();
    // The height is first matched to the content, so that no spare room hides the effect of
    // folding.
    d.resize(d.width(), d.sizeHint().height());
    QCoreApplication::processEvents();
    const int before = d.height();
    auto* interface = child<CollapsibleGroupBox>(d, "Interface");
    interface->setCollapsed(true);
    EXPECT_EQ(d.height(), before);  // posted, not yet
    QCoreApplication::processEvents();
    EXPECT_LT(d.height(), before);
    const int folded = d.height();
    interface->setCollapsed(false);
    QCoreApplication::processEvents();
    // Not smaller is all that is asked of unfolding, since the sections can scroll when there is
    // no room for the window to grow.
    EXPECT_GE(d.height(), folded);
    child<CollapsibleGroupBox>(d, "System")->setCollapsed(false);
    QCoreApplication::processEvents();
    EXPECT_GE(d.height(), folded);
}


// Opened as a user opens it, then with "Catalogs and AI models" unfolded
// too (its status texts run to several lines): every text is shown whole,
// in both themes; the sections scroll only once the window is as tall as
// the screen (less the window's frame).
TEST_F(Preferences, EveryStatusTextIsShownWholeWithTheSectionsUnfolded) {
    PreferencesDialog d;
    d.show();
    QCoreApplication::processEvents();
    fitcheck::inBothThemes(&d, "preferences_opening", [&](const QString& theme) {
        // The offending texts are joined into one string and compared with an empty one, so a
        // failure prints which texts are cut off.
        EXPECT_EQ(fitcheck::clippedTexts(&d).join('\n').toStdString(), "") << theme.toStdString();
        EXPECT_EQ(fitcheck::scrollBarsShown(&d).join('\n').toStdString(), "") << theme.toStdString();
    });
    for (const char* title : {"Catalogs and AI models"}) {
        auto* section = child<CollapsibleGroupBox>(d, title);
        ASSERT_TRUE(section->isCollapsed()) << title;
        // The section's own button is clicked, as a user would, instead of calling setCollapsed().
        section->collapseButton()->click();
        QCoreApplication::processEvents();
    }
    // Guards the check that follows: a short status would fit on one line and prove nothing about
    // wrapping.
    ASSERT_GE(status(d, "gaiaStatus").size(), 200) << "a long status to wrap";
    fitcheck::inBothThemes(&d, "preferences_unfolded", [&](const QString& theme) {
        EXPECT_EQ(fitcheck::clippedTexts(&d).join('\n').toStdString(), "") << theme.toStdString();
        // Scroll bars are ruled out only while the window could still grow; at full screen height
        // they are expected.
        if (d.height() < clientRoomOnScreen(&d).height()) {
            EXPECT_EQ(fitcheck::scrollBarsShown(&d).join('\n').toStdString(), "") << theme.toStdString();
        }
    });
    // Folded again, the window gives the room back and nothing scrolls.
    child<CollapsibleGroupBox>(d, "Catalogs and AI models")->collapseButton()->click();
    QCoreApplication::processEvents();
    fitcheck::settle(&d);
    EXPECT_EQ(fitcheck::scrollBarsShown(&d).join('\n').toStdString(), "");
}

} // namespace

namespace {

// Every section unfolded on the screen the test runs on (the offscreen
// screen, or a virtual X display of a laptop's size without a window
// manager, see CMakeLists.txt): the window and its button row stay inside
// the screen's available area at the first show and after each unfolding,
// and the sections scroll instead.
TEST_F(Preferences, StaysInsideTheScreenWithEverySectionUnfolded) {
    PreferencesDialog d;
    d.show();
    QCoreApplication::processEvents();
    // The available area leaves out panels and docks that the desktop reserves, so it can be
    // smaller than the screen.
    const QRect available = d.screen()->availableGeometry();
    const QString size = QStringLiteral("%1x%2").arg(available.width()).arg(available.height());
    // Lets the layout come to rest before measuring, then checks the frame, which includes the
    // title bar and borders, against the screen and both bottom buttons against the window. The
    // label says at which stage a failure arose.
    const auto expectInside = [&](const char* when) {
        fitcheck::settle(&d);
        QCoreApplication::processEvents();
        EXPECT_TRUE(available.contains(d.frameGeometry()))
            << when << ": frame " << d.frameGeometry().x() << "," << d.frameGeometry().y() << " "
            << d.frameGeometry().width() << "x" << d.frameGeometry().height() << " on " << size.toStdString();
        for (const char* name : {"close", "restoreDefaults"}) {
            auto* b = child<QPushButton>(d, name);
            // A button's own position is relative to its parent widget, so its corner is mapped
            // into the dialog's coordinates before the comparison.
            const QRect inWindow(b->mapTo(&d, QPoint(0, 0)), b->size());
            EXPECT_TRUE(b->isVisible() && d.rect().contains(inWindow)) << when << ": " << name;
        }
    };
    expectInside("opened");
    for (const char* title : {"System", "Catalogs and AI models"}) {
        auto* section = child<CollapsibleGroupBox>(d, title);
        ASSERT_TRUE(section->isCollapsed()) << title;
        section->collapseButton()->click();
        QCoreApplication::processEvents();
        expectInside(title);
    }
    // All of it no longer fits a laptop's screen: the sections scroll.
    auto* scroll = child<QScrollArea>(d, "sectionsScroll");
    // One pixel of slack: on an area 768 high, a frame of 767 already counts as full height. A
    // maximum above 0 then means the content is taller than the visible part. On a larger screen
    // everything may fit, and nothing is asked.
    if (d.frameGeometry().height() >= available.height() - 1) {
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    }
    // The screen size in the name keeps runs on different screens from overwriting each other's
    // picture.
    d.grab().save(screenshotPath("preferences_unfolded_on_" + size + ".png"));
}

} // namespace
