// The flyby editor window offscreen: its commands with their questions and
// files, the point panel and navigation, the switch between the 2.5D and
// 3D layouts, pending row edits committed by button presses, the 3D
// waypoint and scene panel, a user's journey and screenshots of both
// layouts. Dialogs are answered by Dialogs::ScriptedAnswerer.
#include "tests/editors/flyby_editor_fixture.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "editors/flyby_path_text.h"
#include "editors/flyby_script_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>

#include <tuple>

namespace {

using Dialogs::Answer;

// Adds 1 for a line whose keyword is exactly "waypoint", so a comment that mentions the word does
// not count.
int waypointLines(const QString& script) {
    int n = 0;
    for (const QString& l : script.split('\n')) n += lineKeyword(l) == QLatin1String("waypoint");
    return n;
}

// A failed parse is reported with the parser's message, but the flight is returned all the same.
// EXPECT is needed here because ASSERT cannot be used in a function that returns a value.
qve::FlightPath parsed(const QString& script) {
    qve::FlightPath f;
    std::string error;
    EXPECT_TRUE(qve::parseFlightPath(script.toStdString(), f, &error)) << error;
    return f;
}

// The tests read two records of the fixture: log, the names of what the editor did, and scripts,
// the texts it handed over. File entries appear in log alone, so the two lists do not share
// indexes.
class FlybyEditorTest : public FlybyEditorFixture {};

// ------------------------------------------------------------ files

TEST_F(FlybyEditorTest, SaveSuffixCommentBlocksAndFailedWrites) {
    QTemporaryDir dir;
    open(QString());
    Dialogs::ScriptedAnswerer answers;
    // No suffix: .qvsc is added; the first save carries the comment blocks.
    answers.push(Answer::file(dir.filePath("first")));
    // The answer has to be queued before the command, because the file question is asked and
    // answered inside this call.
    editor->onSaveFile();
    QString text;
    ASSERT_TRUE(readFlybyScriptFile(dir.filePath("first.qvsc"), text));
    EXPECT_TRUE(text.contains("path_begin"));
    EXPECT_GT(text.count('#'), 3);   // START, waypoint and END blocks
    // This flag separates the first save from the second: once it is set, the comment blocks are
    // not written again.
    EXPECT_TRUE(editor->document().commentsShown);
    EXPECT_EQ(editor->lastFile(), dir.filePath("first.qvsc"));
    EXPECT_EQ(editor->statusText(), "Saved to " + dir.filePath("first.qvsc"));
    // A suffix is kept; the second save has no comment blocks.
    answers.push(Answer::file(dir.filePath("second.txt")));
    editor->onSaveFile();
    ASSERT_TRUE(readFlybyScriptFile(dir.filePath("second.txt"), text));
    // Without added comment blocks the file is exactly the editor's script.
    EXPECT_EQ(text, editor->fullScript());
    EXPECT_EQ(log, (QStringList{"file first.qvsc", "file second.txt"}));

    // A write that cannot be opened or committed leaves the document as it was.
    editor->onNew();
    // A new path clears the flag. Were it still set, the loop below could not tell whether a
    // failed save had set it.
    ASSERT_FALSE(editor->document().commentsShown);
    const QString lastFile = editor->lastFile();
    // The save writes elsewhere first and then renames onto the target, so a folder of that name
    // lets the writing succeed and makes the last step fail. The other target fails earlier, as
    // its parent folder is absent.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.qvsc"));   // the rename onto a folder fails
    const QString failing[] = {dir.filePath("missing/folder/path.qvsc"), dir.filePath("taken.qvsc")};
    for (const QString& target : failing) {
        answers.push(Answer::file(target));
        editor->onSaveFile();
        EXPECT_EQ(editor->statusText(), "Could not write: " + target);
        EXPECT_FALSE(editor->document().commentsShown);
        EXPECT_EQ(editor->lastFile(), lastFile);
    }
    // A failed save must not create the missing folders, nor replace the folder that stands in the
    // way.
    EXPECT_FALSE(QFileInfo(dir.filePath("missing")).exists());
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.qvsc")).isDir());
    // Cancelled: nothing.
    editor->onSaveFile();
    // No answer was queued for the last save, which the answerer treats as a cancelled question.
    EXPECT_EQ(editor->lastFile(), lastFile);
}

// Goes from files that are refused, through one that is kept as text, to a flight that replaces
// everything. The refused ones must leave both the script and the log untouched.
TEST_F(FlybyEditorTest, LoadThroughTheFileChecks) {
    QTemporaryDir dir;
    open(kTenPoints);
    Dialogs::ScriptedAnswerer answers;
    // Writes the bytes unchanged and returns the full path. The file object closes when the lambda
    // ends, so the content is on disk before the editor reads it.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString before = editor->fullScript();
    // Missing and refused files only change the status line.
    const QString bad[] = {dir.filePath("absent.qvsc"), write("nul.qvsc", QByteArray("path_start x=1\0y", 16))};
    // The second file holds a NUL byte. Its array is given the length 16, since without it the
    // literal would end at the NUL and the file would be ordinary text.
    for (const QString& p : bad) {
        answers.push(Answer::file(p));
        editor->onLoadFile();
        EXPECT_EQ(editor->statusText(), "Could not read: " + p);
        EXPECT_EQ(editor->fullScript(), before);
        EXPECT_TRUE(log.isEmpty());
    }
    // A name that is no file says what it is instead.
    for (const auto& [p, what] : {std::pair{QString("/dev/zero"), "a device"}, std::pair{dir.path(), "a folder"}}) {
        // These two are recognised by their kind and not by reading them; /dev/zero would supply
        // bytes without end.
        answers.push(Answer::file(p));
        editor->onLoadFile();
        EXPECT_EQ(editor->statusText(), p + " is " + what + ", not a regular file.");
        EXPECT_EQ(editor->fullScript(), before);
        EXPECT_TRUE(log.isEmpty());
    }
    // A script with a value the model cannot hold goes over as read.
    const QByteArray unheld = "path_start version=1 fps=24 x=100 y=100 zoom=1.000\r\npath_begin\r\n"
                              "  waypoint x=$cx y=200 move=flyin frames=60 zoom=2 warp=30\r\npath_end\r\n";
    answers.push(Answer::file(write("unheld.qvsc", unheld)));
    editor->onLoadFile();
    // The file is accepted although x=$cx is no number: it is logged and handed over like any
    // other load.
    ASSERT_EQ(log, (QStringList{"file unheld.qvsc", "apply"}));
    // Line ends are the one thing that changes, from CRLF to LF. The text is otherwise passed on
    // as read, not rebuilt from the model.
    EXPECT_EQ(scripts.last(), QString::fromUtf8(unheld).replace("\r\n", "\n"));
    EXPECT_TRUE(editor->statusText().contains("$cx")) << editor->statusText().toStdString();
    EXPECT_EQ(editor->lastFile(), dir.filePath("unheld.qvsc"));
    // A 3D flight switches the mode and starts a fresh history.
    editor->canvas()->setSelected(1);
    editor->onModelChanged();   // asked, and Cancel keeps the text
    // Picks the first choice of the question, which lets the canvas model replace the kept text.
    answers.push(Answer::chose(0));
    editor->onModelChanged();   // replaces the kept text
    fireCommitTimer();
    // One committed step is needed here, so that the count of 0 after the next load proves the
    // history was cleared.
    ASSERT_EQ(editor->history().stack().undoCount(), 1);
    answers.push(Answer::file(write("flight.qvsc", flightScript(twoWaypointFlight()).toUtf8())));
    editor->onLoadFile();
    EXPECT_TRUE(editor->document().is3D);
    EXPECT_EQ(editor->history().stack().undoCount(), 0);
    EXPECT_FALSE(find<QToolButton>("undoButton")->isEnabled());
    EXPECT_EQ(find<QToolButton>("undoButton")->toolTip(), FlybyHistory::undoTooltip(0));
}

// ------------------------------------------------------------ commands

TEST_F(FlybyEditorTest, NewThreeDFlightAsksExactlyWhenSomethingIsReplaced) {
    // The question depends on what would be lost: a lone start point, or a flight without
    // waypoints, is replaced at once. After Cancel neither the script nor the log may change.
    struct Row {
        const char* name;
        QString script;
        bool asks;
        QMessageBox::StandardButton answer;
        bool replaced;
    };
    qve::FlightPath bare;
    const Row rows[] = {
        {"2.5D of one point", QString(), false, QMessageBox::Cancel, true},
        {"2.5D of ten points, Cancel", kTenPoints, true, QMessageBox::Cancel, false},
        {"2.5D of ten points, Yes", kTenPoints, true, QMessageBox::Yes, true},
        {"3D with waypoints, Cancel", flightScript(twoWaypointFlight()), true, QMessageBox::Cancel, false},
        {"3D without waypoints", flightScript(bare), false, QMessageBox::Cancel, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        open(r.script);
        Dialogs::ScriptedAnswerer answers;
        // Queued for the rows that do not ask as well. There it stays unused, and the count of
        // questions below shows that.
        answers.push(Answer::pressed(r.answer));
        const QString before = editor->fullScript();
        editor->onNew3DFlight();
        ASSERT_EQ(answers.asked().size(), r.asks ? 1 : 0);
        if (r.asks) {
            const Dialogs::Request& q = answers.asked()[0];
            EXPECT_EQ(q.title, "New 3D flight");
            // Cancel is the default button, so pressing Enter by habit does not discard the path.
            EXPECT_EQ(q.defaultButton, QMessageBox::Cancel);
            EXPECT_EQ(q.buttons, QMessageBox::Yes | QMessageBox::Cancel);
            EXPECT_TRUE(q.text.endsWith("\n\nContinue?"));
        }
        if (!r.replaced) {
            EXPECT_EQ(editor->fullScript(), before);
            EXPECT_TRUE(log.isEmpty());
            continue;
        }
        const qve::FlightPath& f = editor->document().flight;
        EXPECT_TRUE(editor->document().is3D);
        // The expected value carries the f suffix because -0.96 has gone through a float. Compared
        // with the double -0.96 it would differ after about seven digits.
        EXPECT_DOUBLE_EQ(f.start.posZ, -0.96f);
        ASSERT_EQ(f.waypoints.size(), 1u);
        EXPECT_DOUBLE_EQ(f.waypoints[0].posZ, -0.55);
        EXPECT_EQ(f.startHold, 10);
        // The status counts the start camera too: one entry in the waypoint list reads as "2
        // waypoints".
        EXPECT_TRUE(editor->statusText().startsWith("2 waypoints")) << editor->statusText().toStdString();
        EXPECT_EQ(log, QStringList{"apply"});
    }
}

// Three outcomes: nothing to convert, a question answered either way, and a path the engine
// refuses after the question was accepted.
TEST_F(FlybyEditorTest, ConvertToScriptOutcomes) {
    // Nothing to convert: only the information box.
    {
        // The block ends this answerer before the loop creates its own, so the questions of one
        // case are not counted in the next.
        Dialogs::ScriptedAnswerer answers;
        editor->onConvertToScript();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, "No path yet - there is nothing to convert.");
    }
    open(kTenPoints);
    struct Row {
        QMessageBox::StandardButton answer;
        QStringList log;
    };
    for (const Row& r : {Row{QMessageBox::Cancel, {}}, Row{QMessageBox::Yes, {"convert"}}}) {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Answer::pressed(r.answer));
        const QString before = editor->fullScript();
        editor->onConvertToScript();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].defaultButton, QMessageBox::Cancel);
        // Cancel hands nothing over, and Yes hands over exactly one converted script.
        EXPECT_EQ(log, r.log);
        EXPECT_EQ(editor->fullScript(), before);   // the editor's own model stays
        if (!r.log.isEmpty()) {
            // The converted script has no path block left; it has plain commands, with a comment
            // heading for the waypoints.
            EXPECT_FALSE(scripts.last().contains("path_begin"));
            EXPECT_TRUE(scripts.last().contains("# Waypoint #"));
        }
        log.clear();
    }
    // A path form the engine cannot expand: the first error, nothing handed.
    open("path_start version=1 x=10 y=10\npath_begin\npath_end\npath_begin\npath_end\n");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Answer::pressed(QMessageBox::Yes));
    editor->onConvertToScript();
    // Two dialogs: the question, answered with Yes, and then the box with the error.
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].title, "Convert to script");
    EXPECT_TRUE(answers.asked()[1].text.startsWith("Line "));
    EXPECT_TRUE(answers.asked()[1].text.contains("Only one 'path_begin' is allowed.")) << answers.asked()[1].text.toStdString();
    EXPECT_TRUE(log.isEmpty());
}

// The preview starts one point before the selected one and runs the set number of points beyond
// it, both ends held inside the path. Selecting 3 with 4 ahead plays 2 to 7; selecting 8 would
// reach 12 and stops at 9; selecting 0 starts at 0.
TEST_F(FlybyEditorTest, PointPreviewRanges) {
    struct Row {
        int selected;
        int ahead;
        bool toEnd;
        int first, last;
    };
    const Row rows[] = {{3, 4, false, 2, 7}, {3, 4, true, 2, 9}, {0, 4, false, 0, 4}, {8, 4, false, 7, 9},
                        {5, 1, false, 4, 6}};
    open(kTenPoints);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.selected);
        setPlayPointAhead(r.ahead);
        setPlayPointToEnd(r.toEnd);
        editor->canvas()->setSelected(r.selected);
        log.clear();
        editor->onPlayPointPreview();
        ASSERT_EQ(log, QStringList{QStringLiteral("preview %1").arg(r.first)});
        // The first point of the range becomes the start line, not a waypoint line. Range 2 to 7
        // has six points and so five waypoint lines.
        EXPECT_EQ(waypointLines(scripts.last()), r.last - r.first);
        EXPECT_EQ(scripts.last(), editor->buildScript(r.first, false, r.last));
    }
    // 3D: a window of the flight; without waypoints the whole flight plays.
    open(flightScript(twoWaypointFlight()));
    setPlayPointAhead(1);
    setPlayPointToEnd(false);
    // Selects the last camera, index 2. The window therefore begins at camera 1 and has one
    // waypoint left, the last.
    editor->loadPanel3d(2);
    editor->onPlayPointPreview();
    // A single entry, although the loop above logged others: open() starts with an empty log.
    ASSERT_EQ(log, QStringList{"preview 1"});
    const qve::FlightPath w = parsed(scripts.last());
    EXPECT_EQ(w.waypoints.size(), 1u);
    EXPECT_DOUBLE_EQ(w.start.posX, 0.2);   // camera 1 of the whole flight
    open(flightScript(qve::FlightPath()));
    editor->onPlayPointPreview();
    // A flight with just a start camera has no window to cut out, so the call falls back to
    // playing all of it.
    EXPECT_EQ(log, QStringList{"play"});
    EXPECT_FALSE(find<QToolButton>("pointPreviewButton")->isEnabled());
}

// Changes both values in the dialog in either row, so the button that closes it is the sole
// difference between stored and discarded.
TEST_F(FlybyEditorTest, PointPreviewSettingsStoredOnlyOnOk) {
    setPlayPointAhead(4);
    setPlayPointToEnd(false);
    struct Row {
        bool ok;
        int ahead;
        bool toEnd;
    };
    for (const Row r : {Row{false, 4, false}, Row{true, 7, true}}) {
        // The settings call blocks in the dialog's own event loop, so the answer has to be
        // scheduled beforehand. The timer fires once that loop runs, and the captured row is still
        // alive because the call has not returned.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_TRUE(modal);
            EXPECT_EQ(modal->windowTitle(), "Play point preview");
            auto* spin = modal->findChild<QSpinBox*>("pointsAhead");
            auto* check = modal->findChild<QCheckBox*>("playToEnd");
            spin->setValue(7);
            check->setChecked(true);
            // Playing to the end makes the number of points meaningless, so its box is disabled,
            // but the 7 typed before is still stored on OK.
            EXPECT_FALSE(spin->isEnabled());
            auto* dialog = static_cast<QDialog*>(modal);
            if (r.ok) dialog->accept();
            else dialog->reject();
        });
        editor->onPlayPointPreviewSettings();
        EXPECT_EQ(playPointAhead(), r.ahead);
        EXPECT_EQ(playPointToEnd(), r.toEnd);
    }
}

// ------------------------------------------------------------ window

TEST_F(FlybyEditorTest, WindowBasicsAndTheSplitter) {
    EXPECT_EQ(editor->windowTitle(), "Flyby Interactive Editor");
    EXPECT_EQ(editor->size(), QSize(900, 600));
    EXPECT_FALSE(editor->isModal());
    EXPECT_EQ(editor->history().stack().undoCount(), 0);
    struct Row {
        int stored;
        const char* shown;
    };
    // A stored percentage that the list does not offer, such as 33 or 0, shows as "Optimized".
    for (const Row r : {Row{50, "50%"}, Row{33, "Optimized"}, Row{0, "Optimized"}, Row{10, "10%"}}) {
        setFlybyScalePercent(r.stored);
        // The window reads the setting when it is built, so each stored value needs a new editor.
        makeEditor();
        EXPECT_EQ(find<QComboBox>("previewScaleBox")->currentText(), r.shown);
        QSignalSpy scale(editor.get(), &FlybyEditor::previewScaleChanged);
        auto* box = find<QComboBox>("previewScaleBox");
        // Chooses an entry that differs from the current one, since a combo box sends no change
        // signal for the index it already has. Index 3 stands for 50 and index 4 for 25.
        const int other = box->currentIndex() == 3 ? 4 : 3;
        box->setCurrentIndex(other);
        ASSERT_EQ(scale.count(), 1);
        EXPECT_EQ(scale[0][0].toInt(), other == 3 ? 50 : 25);
    }
    auto* splitter = editor->findChild<QSplitter*>();
    ASSERT_TRUE(splitter);
    // A 3D flight, because the plan view shares the splitter with the canvas and is hidden in
    // 2.5D.
    open(flightScript(twoWaypointFlight()));
    show();
    EXPECT_TRUE(QSettings().value("ui/flybyCanvasSplit").toByteArray().isEmpty());
    // The sizes are not settled until the layout events have run.
    QApplication::processEvents();
    const QList<int> first = splitter->sizes();
    ASSERT_EQ(first.size(), 2);
    // The ratio is compared, not the pixels, as the available height depends on the window's other
    // rows.
    EXPECT_NEAR(double(first[0]) / first[1], 420.0 / 180.0, 0.1) << first[0] << " " << first[1];
    splitter->setSizes({300, 250});
    const QList<int> moved = splitter->sizes();
    // setSizes() does not send splitterMoved, which Qt keeps for drags by the user. The signal is
    // raised by hand so that the split is stored.
    ASSERT_TRUE(QMetaObject::invokeMethod(splitter, "splitterMoved", Q_ARG(int, moved[0]), Q_ARG(int, 1)));
    EXPECT_FALSE(QSettings().value("ui/flybyCanvasSplit").toByteArray().isEmpty());
    makeEditor();
    open(flightScript(twoWaypointFlight()));
    show();
    // The second editor has to restore the stored split, not the 420 : 180 division.
    EXPECT_EQ(editor->findChild<QSplitter*>()->sizes(), moved);
}

// The start point has no action and no arrival, so those controls disappear. For a later point the
// action decides which sliders are enabled.
TEST_F(FlybyEditorTest, PointPanelStartPointAndEnablingByMove) {
    open(kTenPoints);
    editor->canvas()->setSelected(0);
    // The panel counts points from 1, the canvas from 0.
    EXPECT_EQ(find<QLabel>("pointHeader")->text(), "Start point (#1)  -  3000, 2000 px");
    EXPECT_TRUE(find<QComboBox>("actionBox")->isHidden());
    EXPECT_TRUE(find<QGroupBox>("arrivalGroup")->isHidden());
    EXPECT_EQ(find<QGroupBox>("duringGroup")->title(), "Initial wiggle / timing");
    EXPECT_FALSE(find<QSlider>("framesSlider")->isEnabled());
    EXPECT_FALSE(find<QSlider>("warpSlider")->isEnabled());
    EXPECT_TRUE(find<QSlider>("zoomSlider")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("deleteButton")->isEnabled());
    struct Row {
        int move;
        bool frames, zoom, warp;
    };
    // Zoom is open for zoom-to and fly-in, warp for fly-in and fly-to. A stay uses none of the
    // three.
    const Row rows[] = {{FlybyPointStay, false, false, false}, {FlybyPointMoveTo, true, false, false},
                        {FlybyPointZoomTo, true, true, false}, {FlybyPointFlyIn, true, true, true},
                        {FlybyPointFlyTo, true, false, true}};
    editor->canvas()->setSelected(1);
    EXPECT_EQ(find<QLabel>("pointHeader")->text(), "Point #2  -  1000, 1800 px");
    EXPECT_EQ(find<QGroupBox>("duringGroup")->title(), "During move");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.move);
        // The box index is the move value itself, so the order of the entries has to match the
        // constants.
        find<QComboBox>("actionBox")->setCurrentIndex(r.move);   // an edit: written and reloaded
        EXPECT_EQ(editor->canvas()->points()[1].move, r.move);
        EXPECT_EQ(find<QSlider>("framesSlider")->isEnabled(), r.frames);
        EXPECT_EQ(find<QSlider>("zoomSlider")->isEnabled(), r.zoom);
        EXPECT_EQ(find<QSlider>("warpSlider")->isEnabled(), r.warp);
    }
    EXPECT_TRUE(find<QToolButton>("deleteButton")->isEnabled());
}

// The file sets just two options, sway_after and fps_before. The other rows must show their
// defaults, unticked and with the slider disabled.
TEST_F(FlybyEditorTest, OptionRowDefaults) {
    open("path_start version=1 fps=24 x=10 y=10 zoom=1\npath_begin\n"
         "  waypoint x=20 y=20 move=flyin sway_after=33 fps_before=30\npath_end\n");
    editor->canvas()->setSelected(1);
    // Off with nothing stored shows the row's default; set shows its value.
    struct Row {
        const char* group;
        int row;
        bool checked;
        int slider;
    };
    const Row rows[] = {{"duringGroup", 0, false, 0},   {"duringGroup", 1, false, 40},
                        {"duringGroup", 2, false, 12},  {"duringGroup", 3, true, 30},
                        {"arrivalGroup", 0, true, 33},  {"arrivalGroup", 1, false, 40},
                        {"arrivalGroup", 3, false, 24}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.group << " " << r.row);
        auto* g = find<QGroupBox>(r.group);
        // findChildren returns the boxes in the order they were added to the group, so the row
        // number in the table relies on the order in which the panel builds them.
        const auto checks = g->findChildren<QCheckBox*>();
        const auto sliders = g->findChildren<QSlider*>();
        ASSERT_EQ(checks.size(), 4);
        EXPECT_EQ(checks[r.row]->isChecked(), r.checked);
        // An unticked row still shows a number, the one it would start from when ticked.
        EXPECT_EQ(sliders[r.row]->value(), r.slider);
        EXPECT_EQ(sliders[r.row]->isEnabled(), r.checked);
    }
}

// Previous and next stop at the ends instead of wrapping round, and with nothing selected (-1)
// both go to point 0.
TEST_F(FlybyEditorTest, NavigationSelectsAValidPointAlways) {
    open(kTenPoints);
    QSignalSpy sel(editor->canvas(), &FlybyCanvas::selectionChanged);
    struct Row {
        int from;
        const char* button;
        int to;
    };
    const Row rows[] = {{0, "prevButton", 0}, {9, "nextButton", 9}, {-1, "prevButton", 0}, {-1, "nextButton", 0},
                        {4, "firstButton", 0}, {4, "lastButton", 9}, {4, "nextButton", 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        editor->canvas()->setSelected(r.from);
        // Setting the starting point may itself send a signal, so the spy is emptied before the
        // click.
        sel.clear();
        click(r.button);
        EXPECT_EQ(editor->canvas()->selected(), r.to);
        // One signal is sent even where the selection stays put, as with "previous" on point 0, so
        // a listener can rely on hearing from each press.
        ASSERT_EQ(sel.count(), 1);
        EXPECT_EQ(sel[0][0].toInt(), r.to);
    }
}

// Switches to 3D and back. The navigation buttons exist once and are moved between the two
// headers, so the pointer fetched at the start stays good throughout.
TEST_F(FlybyEditorTest, ModeSwitchMovesTheControls) {
    auto* nav = find<QToolButton>("nextButton");
    open(flightScript(twoWaypointFlight()));
    EXPECT_EQ(nav->parentWidget(), find<QLabel>("header3d")->parentWidget());
    EXPECT_TRUE(find<QGroupBox>("pointGroup")->isHidden());
    EXPECT_FALSE(find<QGroupBox>("waypointGroup")->isHidden());
    EXPECT_FALSE(editor->planView()->isHidden());
    // Both conversion buttons belong to the 2.5D layout and are disabled for a flight.
    EXPECT_FALSE(find<QToolButton>("convertButton")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("converterButton")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("deleteButton")->isEnabled());   // the start camera
    EXPECT_EQ(editor->canvas()->lookTargets().size(), 3u);
    editor->canvas()->setSelected(1);
    EXPECT_TRUE(find<QToolButton>("deleteButton")->isEnabled());
    open(kTenPoints);
    EXPECT_EQ(nav->parentWidget(), find<QLabel>("pointHeader")->parentWidget());
    EXPECT_TRUE(editor->planView()->isHidden());
    EXPECT_TRUE(find<QGroupBox>("waypointGroup")->isHidden());
    EXPECT_TRUE(find<QToolButton>("convertButton")->isEnabled());
    EXPECT_TRUE(find<QToolButton>("converterButton")->isEnabled());
    // Going back to 2.5D has to remove the flight's look targets, or they would be drawn over the
    // point path.
    EXPECT_TRUE(editor->canvas()->lookTargets().empty());
}

// A typed number is pending until something commits it. Pressing a button has to do that first, so
// that the command sees the new value.
TEST_F(FlybyEditorTest, TypedValuesAreCommittedByButtonPresses) {
    open(kTenPoints);
    // The keyboard focus that the typing relies on needs a visible window.
    show();
    editor->canvas()->setSelected(1);
    auto* zoom = find<QLineEdit>("zoomEdit");
    zoom->setFocus();
    zoom->selectAll();
    QTest::keyClicks(zoom, "2.5");
    EXPECT_DOUBLE_EQ(editor->canvas()->points()[1].zoom, 2.0);   // pending
    click("playButton");
    ASSERT_EQ(log.last(), "play");
    // The script that was played already holds the value typed before the press.
    EXPECT_TRUE(scripts.last().contains("zoom=2.500")) << scripts.last().toStdString();
    EXPECT_DOUBLE_EQ(editor->canvas()->points()[1].zoom, 2.5);

    auto* frames = find<QLineEdit>("framesEdit");
    frames->setFocus();
    frames->selectAll();
    QTest::keyClicks(frames, "123");
    // The press commits 123 to point 1 before the selection moves to point 0; committed later, it
    // would land on the wrong point. Going back confirms where it went.
    click("prevButton");
    click("nextButton");
    EXPECT_EQ(editor->canvas()->selected(), 1);
    EXPECT_EQ(editor->canvas()->points()[1].frames, 123);
    EXPECT_EQ(find<QSlider>("framesSlider")->value(), 123);

    // During a script load a press commits nothing.
    frames->selectAll();
    QTest::keyClicks(frames, "77");
    // Marks a load in progress by hand. A pending value belongs to the old script then, and
    // committing it would write into the path that is just being replaced.
    editor->history().beginLoading();
    QTest::mousePress(find<QToolButton>("fitButton"), Qt::LeftButton);
    QTest::mouseRelease(find<QToolButton>("fitButton"), Qt::LeftButton);
    editor->history().endLoading(editor->fullScript(), false, {});
    // The 77 was dropped and the earlier 123 remains.
    EXPECT_EQ(editor->canvas()->points()[1].frames, 123);
}

// ------------------------------------------------------------ 3D panel

TEST_F(FlybyEditorTest, ThreeDPanelHeadersStartCameraAndClamping) {
    // Loading the panel also selects the camera. Indexes outside 0 to 2 are held to the nearest
    // end, so 9 gives the last waypoint and -4 the start camera.
    open(flightScript(twoWaypointFlight()));
    struct Row {
        int index;
        int selected;
        const char* header;
        bool timing;
        int hold;
    };
    const Row rows[] = {{0, 0, "Start camera (#1)", false, 10}, {1, 1, "Waypoint #2", true, 0},
                        {9, 2, "Waypoint #3", true, 0},        {-4, 0, "Start camera (#1)", false, 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        editor->loadPanel3d(r.index);
        EXPECT_EQ(editor->document().selectedCamera, r.selected);
        EXPECT_EQ(find<QLabel>("header3d")->text(), r.header);
        // The start camera has no leg leading to it, hence no frames or easing. Its hold box shows
        // the flight's start hold of 10 instead of a waypoint's.
        EXPECT_EQ(find<QSlider>("frames3dSlider")->isEnabled(), r.timing);
        EXPECT_EQ(find<QComboBox>("ease3dBox")->isEnabled(), r.timing);
        EXPECT_EQ(find<QSpinBox>("hold3dBox")->value(), r.hold);
    }
    // The hold box of camera 0 edits the flight's start hold.
    editor->loadPanel3d(0);
    find<QSpinBox>("hold3dBox")->setValue(25);
    EXPECT_EQ(editor->document().flight.startHold, 25);
    // The new hold must reach the script that is handed over, not just the editor's own flight.
    EXPECT_EQ(parsed(scripts.last()).startHold, 25);
}

// The aim point has to stay in front of the camera. An edit that would bring it level is answered
// by moving it ahead by the former distance.
TEST_F(FlybyEditorTest, ThreeDAimGuard) {
    open(flightScript(twoWaypointFlight()));
    editor->loadPanel3d(1);   // at (0.2, 0, -0.6) looking at (0.2, 0, 0.1)
    // The slider counts hundredths, so -60 is -0.6, the camera's own depth.
    find<QSlider>("lookZSlider")->setValue(-60);   // level with the camera
    const qve::FlightWaypoint& c = editor->document().flight.waypoints[0];
    EXPECT_DOUBLE_EQ(c.lookX, 0.2);
    // The gap before the edit was 0.1 - (-0.6) = 0.7. Added to the camera's depth it gives 0.1
    // again.
    EXPECT_NEAR(c.lookZ, -0.6 + 0.7, 1e-9);   // the old depth gap
    // The slider follows the corrected value and does not stay at -60.
    EXPECT_EQ(find<QSlider>("lookZSlider")->value(), 10);
    // Moving the camera alone keeps the aim while it stays in front.
    find<QSlider>("camXSlider")->setValue(-40);
    EXPECT_DOUBLE_EQ(c.posX, -0.4);
    EXPECT_DOUBLE_EQ(c.lookX, 0.2);
}

// Loads values that the rows cannot show exactly, then edits other rows. A panel that wrote all
// its rows back would clip or round these, so an edit may write just its own value.
TEST_F(FlybyEditorTest, OneRowEditKeepsEveryOtherLoadedValue) {
    qve::FlightPath f = twoWaypointFlight();
    f.start.posZ = -5.0;          // beyond the Cam Z row
    f.start.posX = 0.123456;      // between its steps
    // 33.3 is also no whole slider step, but the first row replaces it on purpose.
    f.start.fov = 33.3;
    f.render.samples = 64;        // beyond the Depth samples row
    f.scene.depthScale = 1.777f;
    f.waypoints[0].roll = 12.75;
    open(flightScript(f));
    editor->loadPanel3d(0);
    struct Row {
        const char* slider;
        int value;
        std::function<void(const qve::FlightPath&)> changed;
    };
    const Row rows[] = {
        {"fovSlider", 70, [](const qve::FlightPath& g) { EXPECT_DOUBLE_EQ(g.start.fov, 70); }},
        {"starDepthSlider", 250, [](const qve::FlightPath& g) { EXPECT_FLOAT_EQ(g.scene.starDepthScale, 2.5f); }},
        {"camYSlider", 10, [](const qve::FlightPath& g) { EXPECT_DOUBLE_EQ(g.start.posY, 0.1); }},
    };
    // Read back from the editor before the edits, and used for lookZ, which the test does not set
    // itself.
    qve::FlightPath expect = parsed(editor->fullScript());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slider);
        find<QSlider>(r.slider)->setValue(r.value);
        // Parsed from the script handed over, so the writing of the text is covered as well as the
        // editor's flight.
        const qve::FlightPath g = parsed(scripts.last());
        r.changed(g);
        EXPECT_DOUBLE_EQ(g.start.posZ, -5.0);
        // The tolerance leaves room for the number of digits the script is written with.
        EXPECT_NEAR(g.start.posX, 0.123456, 1e-6);
        EXPECT_EQ(g.render.samples, 64);
        EXPECT_FLOAT_EQ(g.scene.depthScale, 1.777f);
        EXPECT_DOUBLE_EQ(g.waypoints[0].roll, 12.75);
        EXPECT_DOUBLE_EQ(g.start.lookZ, expect.start.lookZ);
    }
}

// The leg's frames are divided at t, and both parts keep at least one frame: 40 at 0.25 gives 10
// and 30, at 0 it gives 1 and 39. A t of 7 counts as 1. A leg of one frame cannot be divided, so
// both legs get 1 and the flight grows by a frame.
TEST_F(FlybyEditorTest, InsertOnALegSplitsItsFrames) {
    struct Row {
        int legFrames;
        double t;
        int newFrames, oldFrames;
    };
    const Row rows[] = {{40, 0.25, 10, 30}, {40, 0.0, 1, 39}, {40, 1.0, 39, 1}, {1, 0.5, 1, 1}, {40, 7.0, 39, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.legFrames << " at " << r.t);
        qve::FlightPath f = twoWaypointFlight();
        f.waypoints[0].frames = r.legFrames;
        // The comment belongs to the old waypoint. The inserted one is built from its neighbours
        // but must not repeat the comment.
        f.waypoints[0].comment = "# leg one";
        open(flightScript(f));
        editor->insertWaypointOnSegment(0, r.t, 3000, 1000);
        const qve::FlightPath& g = editor->document().flight;
        ASSERT_EQ(g.waypoints.size(), 3u);
        EXPECT_EQ(g.waypoints[0].frames, r.newFrames);
        // The old waypoint has moved to index 1 and keeps the rest of the leg.
        EXPECT_EQ(g.waypoints[1].frames, r.oldFrames);
        EXPECT_TRUE(g.waypoints[0].comment.empty());
        EXPECT_EQ(g.waypoints[0].hold, 0);
        EXPECT_DOUBLE_EQ(g.waypoints[0].posX, 0.0);                 // the clicked point
        // Image pixels become positions around the middle of the image: y = 1000 of 4000 is -0.25,
        // and x = 3000 of 6000 is 0.
        EXPECT_DOUBLE_EQ(g.waypoints[0].posY, 1000.0 / 4000 - 0.5);
        // Segment 0 leads from camera 0 to the inserted one, so the new camera has index 1 and is
        // selected.
        EXPECT_EQ(editor->document().selectedCamera, 1);
        EXPECT_EQ(log, QStringList{"apply"});
    }
    // Out of range or in 2.5D: nothing.
    open(flightScript(twoWaypointFlight()));
    // Two waypoints give segments 0 and 1, so segment 2 does not exist and the call must change
    // nothing.
    editor->insertWaypointOnSegment(2, 0.5, 10, 10);
    EXPECT_EQ(editor->document().flight.waypoints.size(), 2u);
}

TEST_F(FlybyEditorTest, FocusBlurShownAsSixtyHundredths) {
    open(flightScript(twoWaypointFlight()));   // focus_blur 0.03
    // 60 on the slider is 0.03, so one step is 0.0005 and 40 gives 0.02.
    EXPECT_EQ(find<QSlider>("focusBlurSlider")->value(), 60);
    find<QSlider>("focusBlurSlider")->setValue(40);
    EXPECT_FLOAT_EQ(editor->document().flight.render.focusBlur, 0.02f);
    find<QSlider>("focusBlurSlider")->setValue(60);
    // Moving away and back has to lead to the same number in the script.
    EXPECT_TRUE(scripts.last().contains("focus_blur=0.03")) << scripts.last().toStdString();
}

// ------------------------------------------------------------ history

// The nine edit steps of the history, made through the window's own
// controls: each hands over, arms the commit timer and changes the script;
// undoing them all brings every state back in turn.
TEST_F(FlybyEditorTest, NineEditStepsThroughTheWindow) {
    struct Step {
        const char* label;
        std::function<void(FlybyEditorTest&)> edit;
    };
    // Moves a slider by a difference, not to a fixed value, so the step changes the script
    // whatever value was loaded.
    auto slider = [](FlybyEditorTest& t, const char* name, int delta) {
        QSlider* s = t.find<QSlider>(name);
        s->setValue(s->value() + delta);
    };
    const std::vector<Step> flight = {
        {"scene depth", [&](FlybyEditorTest& t) { slider(t, "structureDepthSlider", 11); }},
        {"start camera", [&](FlybyEditorTest& t) {
             t.editor->loadPanel3d(0);
             slider(t, "camZSlider", -17);
         }},
        {"move a waypoint", [&](FlybyEditorTest& t) {
             t.editor->canvas()->setSelected(1);
             slider(t, "camZSlider", 13);
         }},
        {"add a waypoint", [](FlybyEditorTest& t) {
             FlybyPlanView* plan = t.editor->planView();
             // A double-click on free space in the plan adds a waypoint. The release that follows
             // ends the mouse gesture, as it would for a user.
             QTest::mouseDClick(plan, Qt::LeftButton, {}, plan->toWidget(0.4, 0.9).toPoint());
             QTest::mouseRelease(plan, Qt::LeftButton, {}, plan->toWidget(0.4, 0.9).toPoint());
         }},
        {"delete a waypoint", [](FlybyEditorTest& t) { t.editor->deleteWaypoint(1); }},
    };
    const std::vector<Step> points = {
        {"move a point", [](FlybyEditorTest& t) {
             const QPoint p = t.pointAt(1);
             QTest::mousePress(t.editor->canvas(), Qt::LeftButton, {}, p);
             // Twelve pixels is well past the 3 px below which the canvas takes a press for a
             // click.
             QTest::mouseMove(t.editor->canvas(), p + QPoint(12, 0));
             QTest::mouseRelease(t.editor->canvas(), Qt::LeftButton, {}, p + QPoint(12, 0));
         }},
        {"retime a point", [&](FlybyEditorTest& t) { slider(t, "framesSlider", 11); }},
        {"add a point", [](FlybyEditorTest& t) { t.clickCanvas(t.imageAt(5800, 3800)); }},
        {"delete a point", [](FlybyEditorTest& t) {
             t.editor->canvas()->setSelected(1);
             t.click("deleteButton");
         }},
    };
    for (const auto& [script, steps] : {std::pair{flightScript(twoWaypointFlight()), flight},
                                        std::pair{kTenPoints, points}}) {
        open(script);
        show();
        // Holds the script before the first edit and after each one, so it has one entry more than
        // there are steps.
        QStringList states{editor->fullScript()};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.label);
            log.clear();
            s.edit(*this);
            // The edit has handed the script over at once; the undo step waits for the timer.
            EXPECT_FALSE(log.isEmpty());
            ASSERT_TRUE(editor->history().commitTimer().isActive());
            // Commits directly instead of waiting for the timer, so each edit becomes a step of
            // its own and quick edits are not merged.
            editor->commitUndoState(QString());
            EXPECT_NE(editor->fullScript(), states.last());
            states << editor->fullScript();
        }
        ASSERT_EQ(editor->history().stack().undoCount(), int(steps.size()));
        EXPECT_EQ(find<QToolButton>("undoButton")->toolTip(), FlybyHistory::undoTooltip(int(steps.size())));
        // Begins at the state before the last edit. Five steps give six states, so k runs from 4
        // down to 0, with one undo for each.
        for (int k = int(states.size()) - 2; k >= 0; --k) {
            click("undoButton");
            EXPECT_EQ(editor->fullScript(), states[k]) << k;
        }
        EXPECT_FALSE(find<QToolButton>("undoButton")->isEnabled());
        click("redoButton");
        // One redo from the very beginning leads to the state after the first edit.
        EXPECT_EQ(editor->fullScript(), states[1]);
    }
}

// ------------------------------------------------------------ journey

TEST_F(FlybyEditorTest, JourneyOfANewUser) {
    QTemporaryDir dir;
    open(QString());
    show();
    Dialogs::ScriptedAnswerer answers;
    // Three clicks on the image: three new points, each handed over.
    const QPoint clicks[] = {imageAt(1200, 900), imageAt(4200, 1100), imageAt(4800, 3200)};
    for (const QPoint& p : clicks) clickCanvas(p);
    // The start point that an empty script opens with, plus the three clicks.
    ASSERT_EQ(editor->canvas()->points().size(), 4u);
    EXPECT_EQ(log, (QStringList{"apply", "apply", "apply"}));
    // Kept to compare with what Play hands over below.
    const QString threePoints = editor->fullScript();
    fireCommitTimer();
    click("playButton");
    answers.push(Answer::file(dir.filePath("journey")));
    click("saveButton");
    // New, from the New menu's first action.
    editor->onNew();
    // The path is emptied, so the four points found after loading can come only from the file.
    EXPECT_EQ(editor->canvas()->points().size(), 1u);
    answers.push(Answer::file(dir.filePath("journey.qvsc")));
    click("loadButton");
    // The first save carried the comment blocks; read back they are kept code.
    const QString loaded = editor->fullScript();
    EXPECT_TRUE(loaded.contains("#"));
    ASSERT_EQ(editor->canvas()->points().size(), 4u);
    // Index 2 is the second click, as index 0 is the start point. A click falls on a whole widget
    // pixel, which covers several image px.
    EXPECT_NEAR(editor->canvas()->points()[2].x, 4200, 8);
    // Loading starts a new history, so nothing from before can be undone into the loaded path.
    EXPECT_EQ(editor->history().stack().undoCount(), 0);
    // Ctrl+Z after a move of the loaded path takes it back.
    QTest::mousePress(editor->canvas(), Qt::LeftButton, {}, pointAt(2));
    QTest::mouseMove(editor->canvas(), pointAt(2) + QPoint(30, 20));
    QTest::mouseRelease(editor->canvas(), Qt::LeftButton, {}, pointAt(2));
    EXPECT_NE(editor->fullScript(), loaded);
    // The commit timer has not been fired since the drag, so the undo has to take in an edit that
    // is still waiting.
    QTest::keyClick(editor->canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->fullScript(), loaded);
    EXPECT_EQ(log, (QStringList{"apply", "apply", "apply", "play", "file journey.qvsc", "apply",
                                "file journey.qvsc", "apply", "apply", "apply"}));
    EXPECT_EQ(scripts[3], threePoints);   // what Play played
    // File entries have no script, so index 4 is what New handed over and index 5 what Load did.
    EXPECT_EQ(scripts[5], loaded);        // Load handed the file over at once
    EXPECT_EQ(scripts.last(), loaded);    // and the undo brought it back
}

TEST_F(FlybyEditorTest, ScreenshotsOfBothLayouts) {
    open(kTenPoints);
    editor->setWiggle(30, 6, true);
    editor->canvas()->setSelected(3);
    show();
    editor->grab().save(screenshotPath("flyby_editor_2d.png"));
    EXPECT_FALSE(find<QGroupBox>("duringGroup")->isHidden());
    open(flightScript(twoWaypointFlight()));
    FlybyOccupancy occ;
    // A made-up depth distribution: a bell curve over 64 bins with its peak of 1 at bin 38,
    // falling to about 0.37 seven bins away.
    for (int i = 0; i < 64; ++i) occ.starDepths.push_back(float(std::exp(-std::pow((i - 38) / 7.0, 2))));
    occ.starCount = 900;
    occ.structureDepth = 0.55;
    editor->setOccupancy(occ);
    editor->canvas()->setSelected(1);
    QApplication::processEvents();   // the layouts follow the switch
    // The plan view must have real height once the layout has been switched, not merely be marked
    // visible.
    EXPECT_GT(editor->planView()->height(), 100);
    editor->grab().save(screenshotPath("flyby_editor_3d.png"));
    EXPECT_EQ(editor->occupancy().starCount, 900);
}

// A user adds points by clicking the canvas, selects one and edits it in
// the side panel: the panel keeps its width whatever point it shows, so
// the image under a fixed place of the canvas stays where it was (the next
// click lands where the user aimed), in the light and the dark theme.
TEST_F(FlybyEditorTest, TheCanvasStaysStillWhilePointsAreAddedSelectedAndEdited) {
    ThemeManager* theme = ThemeManager::instance();
    // The theme is shared by the whole program, so the mode is noted here and put back at the end.
    const int themeBefore = theme->mode();
    for (const auto& [mode, name] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        SCOPED_TRACE(name);
        theme->setModeTransient(mode);
        // A new window per theme, so the reference measurements below are taken under the theme
        // being checked.
        makeEditor();
        open(QString());
        editor->resize(1000, 680);
        show();
        FlybyCanvas* canvas = editor->canvas();
        const QPointF fixed(canvas->width() * 0.3, canvas->height() * 0.4);
        // Collects what a shift would show in: where the canvas sits in the window, its size, the
        // image point under a fixed place, and the width of the side panel.
        const auto view = [&] {
            QApplication::processEvents();  // the layouts follow what the panel shows
            return std::tuple{canvas->mapTo(editor.get(), QPoint(0, 0)), canvas->size(),
                              canvas->widgetToImage(fixed), find<QWidget>("sidePanel")->width()};
        };
        const size_t opened = canvas->points().size();
        // Measured before the first click. Later steps are compared with this state and not with
        // the step before, so small shifts cannot add up unnoticed.
        const auto before = view();
        const auto expectStill = [&](const char* step) {
            const auto now = view();
            EXPECT_EQ(std::get<0>(now), std::get<0>(before)) << step;
            EXPECT_EQ(std::get<1>(now), std::get<1>(before)) << step;
            // The image point is the sharpest check: a change of the fit scale or the offset shows
            // here even if position and size are the same.
            EXPECT_NEAR(std::get<2>(now).x(), std::get<2>(before).x(), 1e-9) << step;
            EXPECT_NEAR(std::get<2>(now).y(), std::get<2>(before).y(), 1e-9) << step;
            EXPECT_EQ(std::get<3>(now), std::get<3>(before)) << step;
        };
        // Far-apart points with long coordinates, as on a 6000 x 4000 photograph.
        const QPointF spots[] = {{5987.3, 3912.8}, {1234.5, 3456.7}, {4567.8, 123.4}, {333.3, 2999.9}};
        for (const QPointF& spot : spots) {
            clickCanvas(imageAt(spot.x(), spot.y()));
            expectStill("added");
        }
        // Confirms that the four clicks did add points, since otherwise the steps above would have
        // nothing to react to.
        ASSERT_EQ(canvas->points().size(), opened + 4);
        // A click on an existing point selects it and adds nothing. The start point hides the
        // action and arrival controls, the largest change in the panel's content here.
        clickCanvas(pointAt(0));
        expectStill("selected the start point");
        ASSERT_EQ(canvas->selected(), 0);
        clickCanvas(pointAt(2));
        expectStill("selected a later point");
        find<QComboBox>("actionBox")->setCurrentIndex(4);  // Stay
        expectStill("edited the action");
        // Ticking boxes enables their sliders and fills their values, which could widen the rows
        // if the panel let its content decide its width.
        for (QCheckBox* box : find<QGroupBox>("arrivalGroup")->findChildren<QCheckBox*>()) box->click();
        expectStill("edited the arrival");
        editor->grab().save(screenshotPath(QStringLiteral("flyby_editor_still_%1.png").arg(name)));
    }
    theme->setModeTransient(themeBefore);
}

} // namespace
