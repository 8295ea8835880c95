// Every open tool window shows the document in force, as a user meets it:
// units switched in Preferences with the flyby editor open and a value then
// typed into it; Locate in the Sky on a stars + starless pair with the star
// table open; sprite erasures across a fresh start and a carry-over at twice
// the size; a 3D flight's own star settings and floor changing what plays;
// its timeline naming the waypoint; and a flight that no longer compiles
// neither played nor exported.
#include "animation/flight_compile.h"
#include "app/dialogs.h"
#include "app/preferences_dialog.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "editors/flyby_editor.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/export_dialog.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/playback_cache.h"
#include "tests/app/app_test_support.h"
#include "tests/app/modal_test_support.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/sky_field.h"
#include "tests/mainwindow/star_field.h"
#include "windows/solve_dialog.h"
#include "windows/star_sprite_view.h"
#include "windows/star_table_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

// Eight GiB, whatever the machine running the tests has free. The cast comes before the shift
// because 8 << 30 does not fit a 32-bit int.
uint64_t plentyOfMemory() { return uint64_t(8) << 30; }

// The callback is armed before the action is triggered, since the dialog has to be open for it to
// run. It writes the setting directly and leaves the dialog's own widgets alone. A failed ASSERT
// here returns from this helper only; the calling test carries on.
void switchUnitsInPreferences(MainWindow& window, bool percent) {
    bool ran = false;
    whileOpen<PreferencesDialog>([percent](PreferencesDialog*) { setShowPercent(percent); }, &ran);
    mwtest::findAction(mwtest::topMenu(window, "&Edit"), "&Preferences...")->trigger();
    ASSERT_TRUE(ran);
}

// The value boxes of a group's slider rows, in row order.
QList<QLineEdit*> rowEdits(QWidget* group) {
    // findChildren searches the whole subtree, so the property is what keeps out line edits that
    // do not belong to a slider row.
    QList<QLineEdit*> out;
    for (QLineEdit* edit : group->findChildren<QLineEdit*>())
        if (edit->property("sliderEdit").toBool()) out.append(edit);
    return out;
}

// A path without mode=3d, so it plays as a flat flyby and not as a flight. The carry-over test
// relies on its start at x=40 y=30, which becomes x=80 y=60 at twice the size.
const char* kPathScript =
    "path_start x=40 y=30 zoom=1 ease=linear hold=1 fps=12\n"
    "path_begin\n"
    "waypoint x=60 y=30 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=1\n"
    "path_end\n";

// A short flight with room for its own scene and star lines.
QString flight(const QString& extra) {
    // The extra text lands between the scene line and path_begin, so each line in it must end with
    // a newline or it would run into path_begin. An empty string leaves the star settings at their
    // defaults.
    return QStringLiteral("path_start mode=3d fps=15 pos=0,0,-2\n"
                          "render width=64 height=40\n"
                          "scene particles=4000 depth_scale=0.3\n") +
           extra +
           QStringLiteral("path_begin\n"
                          "waypoint pos=0,0,-1.2 frames=5 ease=linear\n"
                          "path_end\n");
}

// Still declares mode=3d, so it is handled as a flight, but the tests expect its compilation to
// fail.
const char* kBrokenFlight = "path_start mode=3d\npath_begin\nwaypoint pos=0,0,1 frames=2000000\npath_end\n";

// The Source column's texts of every row of the star table.
QStringList sourceTexts(StarTableWindow* table) {
    // The column is found by its header text, so moving columns does not disturb the tests. A
    // missing header gives an empty list, which a caller must tell apart from a table without
    // marks.
    QAbstractItemModel* model = table->findChild<QTableView*>()->model();
    int column = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == "Source") column = c;
    QStringList out;
    if (column < 0) return out;
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, column).data().toString();
    return out;
}

// A row counts once even if it carries both marks. The result is also 0 when the Source column is
// missing or the table is empty, so a test expecting 0 should first check that there are rows.
int touchedRows(StarTableWindow* table) {
    int n = 0;
    for (const QString& text : sourceTexts(table))
        if (text.contains("(edited)") || text.contains("(erased)")) ++n;
    return n;
}

// The RA column's values of every row; NaN where the cell is empty.
std::vector<double> raColumn(StarTableWindow* table) {
    QAbstractItemModel* model = table->findChild<QTableView*>()->model();
    int column = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == "RA (deg)") column = c;
    std::vector<double> out;
    if (column < 0) return out;
    for (int r = 0; r < model->rowCount(); ++r) {
        bool ok = false;
        const double v = model->index(r, column).data().toString().toDouble(&ok);
        out.push_back(ok ? v : std::nan(""));
    }
    return out;
}

// Reads the pixmap that the preview's scene item holds, so a comparison covers what is displayed
// and not just what was computed.
QImage shownImage(MainWindow& window) { return window.preview()->pixmapItem()->pixmap().toImage(); }

// A window on a small star field with the flyby's memory budget fixed.
struct FieldWindow {
    // Declared before the window, so it is destroyed after it: the image file stays on disk for as
    // long as the window exists.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    explicit FieldWindow(int w = 120, int h = 80, bool percent = true) {
        // Clearing comes first, or it would wipe the unit choice made on the next line. The units
        // and the memory reader are both in place before the window is constructed. A test that
        // needs further settings must write them after this constructor has run.
        clearSettings();
        setShowPercent(percent);
        setMemAvailableReader(&plentyOfMemory);
        window = std::make_unique<MainWindow>();
        window->resize(900, 600);
        mwtest::giveOutputModes(*window);
        const qve::Image field = mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 4, 3));
        mwtest::openFresh(*window, mwtest::writeFieldPng(dir, "field.png", field));
    }
    // The reader is shared by the whole process, so it is put back for the tests that follow.
    ~FieldWindow() { setMemAvailableReader(nullptr); }
    MainWindow& w() { return *window; }
    QString status() const { return window->statusBar()->currentMessage(); }
};

}  // namespace

// ---- Units ------------------------------------------------------------------

TEST(DocumentFollows, UnitsSwitchedInPreferencesReachTheOpenFlybyEditor) {
    // Starts in fractions, so that the switch to percent below is a visible change.
    FieldWindow f(120, 80, false);
    MainWindow& window = f.w();
    window.flybyScriptText() = flight(QString());
    window.openFlybyEditor();
    FlybyEditor* editor = window.flybyEditorWindow();
    ASSERT_NE(editor, nullptr);
    auto* scene = editor->findChild<QGroupBox*>("sceneGroup");
    ASSERT_NE(scene, nullptr);
    // isVisibleTo asks whether the group would show if the editor did, so the check does not
    // depend on the editor being on screen.
    ASSERT_TRUE(scene->isVisibleTo(editor)) << "a 3D flight shows its scene rows";
    QSlider* structure = editor->findChild<QSlider*>("structure3dSlider");
    ASSERT_NE(structure, nullptr);
    // value(0) gives a null pointer for an empty list, which the next assertion catches, where
    // indexing would crash.
    QLineEdit* edit = rowEdits(scene).value(0);
    ASSERT_NE(edit, nullptr);
    const int start = structure->value();
    // The slider counts in hundredths: a position of 30 reads "0.30" in fractions and "30%" in
    // percent. The match also confirms that the first row's box belongs to this slider.
    ASSERT_EQ(edit->text(), QString::number(start * 0.01, 'f', 2));

    switchUnitsInPreferences(window, true);
    EXPECT_EQ(edit->text(), QString::number(start) + "%") << "the open editor shows the new units";

    edit->setFocus();
    // With everything selected the typed text replaces the old value; otherwise "50" would be
    // added to what is already there.
    edit->selectAll();
    QTest::keyClicks(edit, "50");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(structure->value(), 50);
    EXPECT_EQ(edit->text(), "50%");
    qve::CompiledFlight compiled;
    std::string error;
    // Compiling the editor's own script shows that the typed value went past the widgets: 50% must
    // arrive as 0.5.
    ASSERT_TRUE(qve::compileFlightPath(editor->fullScript().toStdString(), compiled, &error)) << error;
    EXPECT_FLOAT_EQ(compiled.render.structure3d, 0.5f);

    // Back to fractions with the editor still open. The slider stays at 50, so the box must read
    // "0.50", and a typed 0.3 must now mean position 30, not 0.3 percent.
    switchUnitsInPreferences(window, false);
    EXPECT_EQ(edit->text(), "0.50");
    edit->selectAll();
    QTest::keyClicks(edit, "0.3");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(structure->value(), 30);
    EXPECT_EQ(edit->text(), "0.30");
}

// ---- A solution reaches the star table --------------------------------------

namespace {

// A field around M42 drawn from a generated catalogue, as a stars layer and
// an empty starless layer; the catalogue on disk as the solving catalogue.
struct SkyPair {
    static constexpr int kW = 320, kH = 240;
    QTemporaryDir dir;
    QString catalogue, starless, stars;
    SkyPair() {
        const mwtest::SkyField field = mwtest::m42SkyField(kW, kH);
        catalogue = dir.filePath("solve.qvcat");
        // The catalogue is written from the rows of the same field whose stars are drawn below, so
        // the solver has a true match to find.
        qvtest::writeFile(catalogue.toStdString(), qvtest::buildCatalog(field.rows, 3, false));
        const qve::Image with = mwtest::starField(kW, kH, 3, field.stars);
        const qve::Image without = mwtest::starField(kW, kH, 3, {});
        starless = mwtest::writeFieldXisf(dir, "starless.xisf", without);
        stars = mwtest::writeFieldXisf(dir, "stars.xisf", mwtest::starsOnlyLayer(with, without));
    }
};

// Types a position into the next "Locate in the Sky" dialog, solves, closes.
void solveInDialog(const QString& ra, const QString& dec, const QString& scale, bool* ran) {
    // Only arms the callback; the dialog is opened later by the caller. The lambda therefore
    // captures by copy, as references to the parameters would dangle once this function has
    // returned. The flag behind ran must outlive the dialog.
    whileOpen<SolveDialog>(
        [=](SolveDialog* dialog) {
            dialog->findChild<QLineEdit*>("raField")->setText(ra);
            dialog->findChild<QLineEdit*>("decField")->setText(dec);
            dialog->findChild<QLineEdit*>("resolutionField")->setText(scale);
            // Emits the dialog's request signal directly, so no button has to be found and
            // clicked.
            emit dialog->solveRequested();
        },
        ran);
}

}  // namespace

TEST(DocumentFollows, LocateInTheSkyOnAPairFillsTheOpenStarTablesSkyColumns) {
    SkyPair sky;
    clearSettings();
    // Set after the settings are cleared, which would remove it, and before the window is built.
    setSolveCatalogPath(sky.catalogue);
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadStarlessStarsPair(sky.starless, sky.stars);
    }
    ASSERT_TRUE(window.isPairLoaded());
    window.openStarTableWindow();
    StarTableWindow* table = window.starTableWindow();
    ASSERT_NE(table, nullptr);
    // The table is open before any solution exists, so the values read later can only come from an
    // update of the open table. Requiring more than ten rows keeps the loops from passing on an
    // empty list.
    const std::vector<double> before = raColumn(table);
    ASSERT_GT(before.size(), 10u);
    for (double ra : before) EXPECT_TRUE(std::isnan(ra)) << "no solution yet";

    bool ran = false;
    // Armed before the click, which opens the dialog. The typed right ascension is 0.1 degree away
    // from the 83.8 used in the check below.
    solveInDialog("83.9", "-5.35", "10", &ran);
    window.controls().locateInSky->click();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(window.hasSkyCoordinates()) << window.statusBar()->currentMessage().toStdString();

    const std::vector<double> after = raColumn(table);
    ASSERT_EQ(after.size(), before.size());
    int placed = 0;
    // One degree of tolerance asks whether a row lies in the right part of the sky, not how
    // precise the solution is. Rows still without a position are NaN and are not counted, so a
    // single one fails the comparison below.
    for (double ra : after)
        if (std::isfinite(ra) && std::fabs(ra - 83.8) < 1.0) ++placed;
    EXPECT_EQ(placed, int(after.size())) << "every row of the pair's stars has its sky position";
}

// ---- Sprite erasures across new images -----------------------------------------

namespace {

// Erases at the star through the table's sprite view, as a click there does.
void eraseThroughTheTable(MainWindow& window, const qve::Star& star) {
    StarTableWindow* table = window.starTableWindow();
    ASSERT_NE(table, nullptr);
    auto* sprite = table->findChild<StarSpriteView*>("spriteView");
    ASSERT_NE(sprite, nullptr);
    emit sprite->eraseAt(star.x, star.y);
    // Fires the render timer by hand, so that the update it defers has run before the caller looks
    // at the results.
    mwtest::fire(window.renderTimerObject());
}

// Position and width grow together while the peak stays: with factor 2, a star at x=10 with sigma
// 1.3 moves to x=20 with sigma 2.6 at the same brightness.
std::vector<mwtest::FieldStar> scaled(const std::vector<mwtest::FieldStar>& stars, double factor) {
    std::vector<mwtest::FieldStar> out;
    for (const mwtest::FieldStar& s : stars) out.push_back({s.x * factor, s.y * factor, s.sigma * factor, s.peak});
    return out;
}

}  // namespace

TEST(DocumentFollows, AFreshImageStartsWithoutErasuresOrTableHistory) {
    FieldWindow f(160, 120);
    MainWindow& window = f.w();
    window.openStarTableWindow();
    StarTableWindow* table = window.starTableWindow();
    ASSERT_GE(window.starList().size(), 3u);
    // A copy, since the list belongs to the window and can be rebuilt by the erasure or the next
    // load.
    const qve::Star star = window.starList()[2];
    eraseThroughTheTable(window, star);
    ASSERT_EQ(window.parameters().starErasures.size(), 1u);
    auto* undo = table->findChild<QPushButton*>("undoButton");
    // Undo and the marked row are checked while the erasure exists, so that their absence after
    // the load means something.
    ASSERT_TRUE(undo->isEnabled());
    ASSERT_GE(touchedRows(table), 1);

    // An unrelated image of other proportions with a star where the erased
    // one was: no question, a fresh start.
    const qve::Image other = mwtest::starField(150, 150, 3, {{star.x, star.y, 1.4, 0.7}, {40.0, 120.0, 1.3, 0.6}});
    {
        // No answer is queued: 160 by 120 and 150 by 150 differ in proportions, so the load must
        // go through without asking.
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writeFieldPng(f.dir, "other.png", other));
        EXPECT_TRUE(answers.asked().isEmpty());
    }
    ASSERT_EQ(window.sourcePixels().width, 150);
    EXPECT_TRUE(window.parameters().starErasures.empty());
    EXPECT_TRUE(table->starErasures().empty());
    EXPECT_FALSE(undo->isEnabled()) << "no step back into the old image's erasures";
    // Without rows the count below would be 0 for the wrong reason.
    ASSERT_FALSE(sourceTexts(table).isEmpty());
    EXPECT_EQ(touchedRows(table), 0) << "the new image's star keeps its sprite";

    // What a save writes holds no erasure either.
    const QString path = f.dir.filePath("other.qvproj");
    window.doSaveProject(path);
    // A second window reads the project, so the result comes from the file and not from state left
    // in the first one.
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    {
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
    }
    EXPECT_TRUE(reopened.parameters().starErasures.empty());
}

TEST(DocumentFollows, ACarryOverScalesTheErasuresAsItScalesTheFlybyPathAndNamesThem) {
    FieldWindow f(160, 120);
    MainWindow& window = f.w();
    window.flybyScriptText() = QString::fromLatin1(kPathScript);
    // The size the path's coordinates refer to. It matches the open image, so loading 320 by 240
    // gives a factor of 2.
    window.setFlybyReferenceSize(160, 120);
    window.openStarTableWindow();
    StarTableWindow* table = window.starTableWindow();
    const qve::Star star = window.starList()[5];
    eraseThroughTheTable(window, star);
    ASSERT_EQ(window.parameters().starErasures.size(), 1u);
    // Copied before the load, which rewrites the window's parameters; the scaled values below are
    // compared with it.
    const qve::StarErasure made = window.parameters().starErasures[0];

    // The same field at twice the size.
    const qve::Image twice = mwtest::starField(320, 240, 3, scaled(mwtest::latticeStars(160, 120, 4, 3), 2.0));
    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));  // Carry over
        window.loadImageFromPath(mwtest::writeFieldPng(f.dir, "twice.png", twice));
        // Exactly one question, and its informative text must name both things that are rescaled.
        ASSERT_EQ(answers.asked().size(), 1);
        const QString listed = answers.asked()[0].informativeText;
        EXPECT_TRUE(listed.contains("    - the sprite erasures (1 erasure), rescaled")) << listed.toStdString();
        EXPECT_TRUE(listed.contains("    - the flyby path, rescaled to the new pixel size")) << listed.toStdString();
    }
    ASSERT_EQ(window.sourcePixels().width, 320);
    ASSERT_EQ(window.parameters().starErasures.size(), 1u);
    const qve::StarErasure moved = window.parameters().starErasures[0];
    EXPECT_DOUBLE_EQ(moved.x, 2.0 * made.x);
    EXPECT_DOUBLE_EQ(moved.y, 2.0 * made.y);
    EXPECT_DOUBLE_EQ(moved.radius, 2.0 * made.radius);
    EXPECT_TRUE(window.flybyScriptText().contains("x=80 y=60")) << window.flybyScriptText().toStdString();

    // The table shows the carried list, starts its history afresh, and the
    // erasure lies on the same star of the new image.
    ASSERT_EQ(table->starErasures().size(), 1u);
    EXPECT_DOUBLE_EQ(table->starErasures()[0].x, moved.x);
    EXPECT_FALSE(table->findChild<QPushButton*>("undoButton")->isEnabled());
    // Starts above any possible distance and shrinks to the closest star. The limit of 1.5 pixels
    // allows for small differences in the measured centres, while an erasure left unscaled would
    // sit at half its proper coordinates.
    double nearest = 1e9;
    for (const qve::Star& s : window.starList()) nearest = std::min(nearest, std::hypot(s.x - moved.x, s.y - moved.y));
    EXPECT_LT(nearest, 1.5);
    EXPECT_GE(touchedRows(table), 1);
}

// ---- The 3D flight's own settings --------------------------------------------

namespace {

// Plays the flyby from its action, shows the last frame from the timeline
// and returns it; the flyby is stopped again.
QImage playLastFrame(MainWindow& window, QString* timeline = nullptr) {
    // Checking the action starts playback; a refusal unchecks it again, which the next line
    // reports. These are EXPECTs because ASSERT cannot be used in a function that returns a value.
    window.playFlyby()->setChecked(true);
    EXPECT_TRUE(window.playFlyby()->isChecked()) << window.statusBar()->currentMessage().toStdString();
    const int n = int(window.playback().cache.frames.size());
    EXPECT_GT(n, 2);
    // The timeline counts from 0, so the last of n frames is at n - 1.
    window.timeline()->setValue(n - 1);
    // The picture and the readout are taken before the action is unchecked, as stopping may change
    // what the window shows.
    const QImage shown = shownImage(window);
    if (timeline) *timeline = window.timelineReadout()->text();
    window.playFlyby()->setChecked(false);
    return shown;
}

}  // namespace

TEST(DocumentFollows, AFlightsStarSettingsAndFloorChangeWhatPlays) {
    FieldWindow f;
    MainWindow& window = f.w();
    ASSERT_FALSE(window.starList().empty());

    window.flybyScriptText() = flight("stars plane=0.1 range=0.1 floatation=0\n");
    const QImage flat = playLastFrame(window);
    ASSERT_FALSE(flat.isNull());
    // The depths are copied out because the next play replaces the flight scene they are read
    // from.
    std::vector<float> flatDepths;
    for (const qve::StarPoint& s : window.playback().flightScene.stars) flatDepths.push_back(s.z);
    const size_t points = window.playback().flightScene.points.size();

    window.flybyScriptText() = flight("stars plane=0.9 range=0.9 floatation=1\n");
    const QImage deep = playLastFrame(window);
    ASSERT_FALSE(deep.isNull());
    std::vector<float> deepDepths;
    for (const qve::StarPoint& s : window.playback().flightScene.stars) deepDepths.push_back(s.z);
    // Equal counts first: the difference below then comes from where the stars are placed, not
    // from how many there are.
    ASSERT_EQ(deepDepths.size(), flatDepths.size());
    EXPECT_NE(deepDepths, flatDepths) << "the flight places its stars by its own plane and spread";
    EXPECT_FALSE(deep == flat) << "and the frame shows it";
    deep.save(screenshotPath("flight_stars_deep.png"));
    flat.save(screenshotPath("flight_stars_flat.png"));

    // Only the floor edited: the darkest pixels leave the cloud.
    window.flybyScriptText() = flight("stars plane=0.9 range=0.9 floatation=1\nscene floor=0.3\n");
    // Compared with the script just played, only the floor differs, so exactly one more build
    // shows that this line alone makes the scene out of date.
    const int builds = window.playback().flightSceneBuilds;
    playLastFrame(window);
    EXPECT_EQ(window.playback().flightSceneBuilds, builds + 1);
    // The count it is held against was taken from the first flight, which had no floor line.
    EXPECT_LT(window.playback().flightScene.points.size(), points);
}

TEST(DocumentFollows, AFlightsTimelineNamesItsWaypoint) {
    FieldWindow f;
    MainWindow& window = f.w();
    window.flybyScriptText() = flight(QString());
    QString text;
    playLastFrame(window, &text);
    // The readout is compared with the compiled flight's own length. Both %1 markers take the same
    // number, so a flight of 6 frames must end in "(frame 6/6, p2)".
    const int n = int(window.playback().compiledFlight.frames.size());
    ASSERT_GT(n, 2);
    // The first waypoint line is point 2: the path's start is point 1.
    EXPECT_TRUE(text.endsWith(QStringLiteral("(frame %1/%1, p2)").arg(n))) << text.toStdString();
}

// ---- A flight that no longer compiles ------------------------------------------

namespace {

// The stand-in ffmpeg in its own folder; it records that it ran.
struct FakeFfmpeg {
    QTemporaryDir dir;
    QString program;
    FakeFfmpeg() {
        program = dir.filePath("ffmpeg");
        QFile::copy(QStringLiteral(QV_TEST_SOURCE_DIR "/data/fake_ffmpeg.py"), program);
        // The copy must be executable, since it is started as a program in place of the real one.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The file is flushed and closed when this object goes out of scope at the end of the
        // constructor, before the program can be started.
        QFile behaviour(dir.filePath("behaviour.json"));
        behaviour.open(QIODevice::WriteOnly | QIODevice::Truncate);
        behaviour.write(QJsonDocument(QJsonObject()).toJson());
    }
    // Judged by the file the script leaves beside itself, so each instance with its own folder
    // starts out as not having run.
    bool ran() const { return QFileInfo::exists(dir.filePath("args.txt")); }
};

}  // namespace

TEST(DocumentFollows, AFlightThatNoLongerCompilesNeitherPlaysNorExports) {
    FakeFfmpeg fake;
    FieldWindow f;
    MainWindow& window = f.w();
    // This and the ffmpeg path come after FieldWindow, whose constructor clears the settings.
    QSettings().setValue(QStringLiteral("export/lastDir"), f.dir.path());
    setFfmpegPath(fake.program);

    // A 2.5D flyby played first: its frames stay compiled.
    window.flybyScriptText() = QString::fromLatin1(kPathScript);
    playLastFrame(window);
    // Frames of the earlier flyby must really be there, or the test could not show that the failed
    // flight does not fall back on them.
    ASSERT_FALSE(window.playback().flybyFrames.empty());

    window.flybyScriptText() = QString::fromLatin1(kBrokenFlight);
    window.playFlyby()->setChecked(true);
    EXPECT_FALSE(window.playFlyby()->isChecked());
    // The earlier flyby's cached frames must be gone too, so nothing old can be shown in place of
    // the flight.
    EXPECT_TRUE(window.playback().cache.frames.empty());
    EXPECT_TRUE(f.status().startsWith("Flyby not played. The 3D flight could not be compiled: "))
        << f.status().toStdString();

    // Stands in for a user at the export dialog and accepts it at once. The runner is static, so
    // it is reset right after the export.
    ExportDialog::setRunner([](ExportDialog& dialog) { dialog.onAccept(); });
    const QString target = f.dir.filePath("flight.mp4");
    ScriptedAnswerer answers;
    answers.push(Answer::file(target));
    mwtest::findAction(mwtest::topMenu(window, "&File"), "Export &Flyby...")->trigger();
    ExportDialog::setRunner(nullptr);
    EXPECT_FALSE(fake.ran());
    EXPECT_FALSE(QFileInfo::exists(target));
    // Hidden files are listed as well, so a leftover temporary file would be noticed. The fake
    // program lives in another folder, which leaves the fixture's own image as the one file
    // expected here.
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"field.png"});
    EXPECT_TRUE(f.status().startsWith("Nothing exported. The 3D flight could not be compiled: "))
        << f.status().toStdString();
    // The first question is the choice of the target file, answered above; the second is the
    // message that reports the failure.
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].title, "Export Flyby");
    EXPECT_TRUE(answers.asked()[1].text.endsWith("Nothing was exported.")) << answers.asked()[1].text.toStdString();
}
