// The flyby editor's and depth view's self-test methods on real widgets: a
// sound editor passes quietly, and an editor or view broken in one way
// makes its method (or the 3D edit check) report exactly that fault.
#include "selftest/check_flyby3dedit.h"

#include "app/undo_stack.h"
#include "editors/flyby_editor.h"
#include "editors/flyby_plan_view.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSplitter>
#include <QToolButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <memory>

namespace {

QString fixture(const char* name) { return QStringLiteral(QV_TEST_SOURCE_DIR "/fixtures/") + name; }

// A fixture that cannot be opened comes back as an empty string, so the caller sees an empty
// script and no open error. Text mode turns CRLF line ends into plain newlines.
QString fixtureText(const char* name) {
    QFile f(fixture(name));
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
}

// Sets the backdrop before the script, because an editor without a backdrop has no default path.
// The size passed beside the image is ten times the image in both directions, so the two keep the
// same 2:1 shape. Like any widget, the editor needs a live QApplication.
std::unique_ptr<FlybyEditor> editorHolding(const char* name) {
    auto editor = std::make_unique<FlybyEditor>();
    editor->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    editor->setScriptText(fixtureText(name), true);
    return editor;
}

// A fixture's file name as a test name: letters, digits and underscores.
std::string stemOf(const char* fixtureName) {
    std::string stem = fixtureName;
    // Cuts at the first dot: "flight_full.qvsc" becomes "flight_full". A name without a dot stays
    // whole, because find then returns npos and substr takes everything.
    stem = stem.substr(0, stem.find('.'));
    // GoogleTest accepts only letters, digits and underscores in a parameter name. The cast to
    // unsigned char matters because isalnum is undefined for negative values, which a plain char
    // can hold.
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return stem;
}

// --------------------------------------------------------------- history

struct UndoCase {
    const char* fixture;
    int steps;   // history steps the edits make
};

// GoogleTest finds this overload by the argument's type and uses it when it names a parameter in
// its output; without it the struct would be shown as raw bytes.
void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.fixture; }

class UndoFlyby : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoFlyby, OneStepPerEditExactUndoRedoAndEmptyHistories) {
    auto editor = editorHolding(GetParam().fixture);
    // Taken from the editor and not from the fixture file, so the comparison at the end does not
    // depend on how the editor formats a script it has loaded.
    const QString loaded = editor->fullScript();
    // Exactly as many steps as edits: a limit of that many still passes.
    editor->history().stack().setMaxSteps(GetParam().steps);
    QString report;
    EXPECT_EQ(editor->selftestUndoRedo(&report), 0) << report.toStdString();
    EXPECT_TRUE(report.isEmpty()) << report.toStdString();
    // The method ends holding the loaded document with no history at all.
    EXPECT_EQ(editor->fullScript(), loaded);
    EXPECT_EQ(editor->history().stack().undoCount(), 0);
    EXPECT_EQ(editor->history().stack().redoCount(), 0);
}

// Together with the test above this pins the step count from both sides. For flight_full.qvsc a
// limit of 5 passes, while a limit of 4 must give "5 edits produced 4 history steps". A wrong
// number in the table therefore makes one of the two tests fail.
TEST_P(UndoFlyby, OneStepLessThanTheEditsFailsTheCount) {
    auto editor = editorHolding(GetParam().fixture);
    editor->history().stack().setMaxSteps(GetParam().steps - 1);
    QString report;
    EXPECT_GT(editor->selftestUndoRedo(&report), 0);
    EXPECT_TRUE(report.contains(QStringLiteral("  %1 edits produced %2 history steps\n")
                                    .arg(GetParam().steps)
                                    .arg(GetParam().steps - 1)))
        << report.toStdString();
}

// The step counts belong to the fixtures: a change to a fixture, or to the edits selftestUndoRedo
// makes, may need new numbers here. The generated names must stay unique within the suite.
INSTANTIATE_TEST_SUITE_P(Fixtures, UndoFlyby,
                         ::testing::Values(UndoCase{"flight_full.qvsc", 5}, UndoCase{"flight_single.qvsc", 5},
                                           UndoCase{"flight_empty.qvsc", 2}, UndoCase{"flyby_path.qvsc", 4}),
                         [](const auto& info) { return stemOf(info.param.fixture); });

struct BrokenHistory {
    const char* name;
    // Run on an editor that already holds its script, so the fault meets the undo and redo run and
    // not the loading.
    std::function<void(FlybyEditor&)> breakIt;
    // A fragment the report must contain, so a row can leave out the details it does not want to
    // fix, such as the line number in the first one.
    const char* line;
};

void PrintTo(const BrokenHistory& c, std::ostream* os) { *os << c.name; }

class UndoFlybyBroken : public ::testing::TestWithParam<BrokenHistory> {};

TEST_P(UndoFlybyBroken, ReportsTheFault) {
    auto editor = editorHolding("flight_full.qvsc");
    GetParam().breakIt(*editor);
    QString report;
    // The number of failures is left open, since one fault can upset several steps; the text below
    // ties the failure to the intended fault.
    EXPECT_GT(editor->selftestUndoRedo(&report), 0);
    EXPECT_TRUE(report.contains(QLatin1String(GetParam().line))) << report.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UndoFlybyBroken,
    ::testing::Values(
        // The step's text reaches the main window, but the editor's path
        // stays as it was: undo restored only the script text.
        BrokenHistory{"TextOnlyRestore",
                      [](FlybyEditor& e) {
                          // Swaps the editor's restore callback for one that ignores the snapshot.
                          // This fixture makes 5 steps, so the first undo goes back to step 4, and
                          // that is where the mismatch shows first.
                          e.history().setRestoreFunction([](const FlybyEditorSnapshot&) {});
                      },
                      "  undo to step 4 did not restore the document\n    line "},
        BrokenHistory{"StepLimitBelowTheEdits",
                      [](FlybyEditor& e) { e.history().stack().setMaxSteps(3); },
                      "  5 edits produced 3 history steps"},
        BrokenHistory{"ByteBudgetEvictsSmallSteps",
                      [](FlybyEditor& e) { e.history().stack().setMaxBytes(4000); },
                      "history steps"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UndoFlybyBroken, AnEmpty25DPathIsOneFailure) {
    FlybyEditor editor;   // no backdrop: no default path either
    QString report;
    // Exact values on purpose: an empty path must end the method with one line and one failure,
    // without a trail of errors from later steps.
    EXPECT_EQ(editor.selftestUndoRedo(&report), 1);
    EXPECT_EQ(report, "  2.5D path is empty\n");
}

// --------------------------------------------------------------- depth view

TEST(PlanViewCheck, ASoundViewPassesAndHandsBackItsPicture) {
    FlybyPlanView view;
    QString report;
    QImage picture;
    // The picture pointer is optional; the tests of broken views leave it out.
    EXPECT_EQ(view.selftestZoomDrag(&report, &picture), 0) << report.toStdString();
    EXPECT_TRUE(report.isEmpty());
    EXPECT_EQ(picture.size(), QSize(560, 260));
    // The synthetic star and structure profile is drawn: not a blank image.
    EXPECT_NE(picture.pixel(280, 130), picture.pixel(2, 2));
    // The flight lived inside the method: the view holds no model after.
    EXPECT_EQ(view.flight(), nullptr);
}

// A view that re-frames under the cursor: after every move it lets go and
// grabs again, so the range follows the dragged point.
class ReframingPlanView : public FlybyPlanView {
protected:
    // The base class handles the move first, so the drag is applied from the old grab point. Then
    // the view is framed anew and a press is faked at the same position, which makes the next move
    // start from the new framing.
    void mouseMoveEvent(QMouseEvent* event) override {
        FlybyPlanView::mouseMoveEvent(event);
        // Moves without the left button, or with no flight set, keep the plain base behaviour.
        if (!(event->buttons() & Qt::LeftButton) || !flight()) return;
        const QPointF pos = event->position();
        // Hands back the same flight and aspect: the data does not change, and the point of the
        // call is the new framing it causes.
        setFlight(flight(), aspect());
        QMouseEvent press(QEvent::MouseButtonPress, pos, mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Called directly on the base class, so the new grab is in place before this handler
        // returns and does not wait in the event queue.
        FlybyPlanView::mousePressEvent(&press);
    }
};

// A view whose aim turn also shifts the camera.
class DriftingAimPlanView : public FlybyPlanView {
protected:
    // Adds 0.001 to the first waypoint's posX on each move with the left button down, after the
    // base class has done its part. Ten such moves shift the camera by 0.01. The test for an empty
    // list protects the index 0.
    void mouseMoveEvent(QMouseEvent* event) override {
        FlybyPlanView::mouseMoveEvent(event);
        if (flight() && !flight()->waypoints.empty() && (event->buttons() & Qt::LeftButton))
            flight()->waypoints[0].posX += 0.001;
    }
};

struct BrokenView {
    const char* name;
    // A factory and not a finished view, because a QWidget cannot be copied into a parameter
    // table. The view is thus built inside the running test.
    std::function<std::unique_ptr<FlybyPlanView>()> make;
    const char* line;
};

void PrintTo(const BrokenView& c, std::ostream* os) { *os << c.name; }

class PlanViewBroken : public ::testing::TestWithParam<BrokenView> {};

TEST_P(PlanViewBroken, ReportsTheFault) {
    std::unique_ptr<FlybyPlanView> view = GetParam().make();
    QString report;
    // The call goes through a base pointer, yet the faults take effect because mouseMoveEvent is
    // virtual and the method's drags arrive there. A self-test that skipped the event handler
    // would miss both broken views.
    EXPECT_GT(view->selftestZoomDrag(&report), 0);
    EXPECT_TRUE(report.contains(QLatin1String(GetParam().line))) << report.toStdString();
}

// The first fault must be reported at step 1, since that view frames itself anew after its very
// first dragged move.
INSTANTIATE_TEST_SUITE_P(Faults, PlanViewBroken,
                         ::testing::Values(BrokenView{"ReframesMidDrag",
                                                      [] { return std::make_unique<ReframingPlanView>(); },
                                                      "  the view re-framed mid-drag at step 1\n"},
                                           BrokenView{"AimTurnMovesTheCamera",
                                                      [] { return std::make_unique<DriftingAimPlanView>(); },
                                                      "  turning the camera moved it\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- 3D editing

TEST(Flyby3dEditMethods, ASoundEditorPassesBothStagesOnTheFullFlight) {
    auto editor = editorHolding("flight_full.qvsc");
    QString report;
    EXPECT_EQ(editor->selftestInteraction3d(&report), 0) << report.toStdString();
    EXPECT_TRUE(report.isEmpty()) << report.toStdString();
    // The interaction stage may leave edits behind, so the fixture is loaded again before the
    // field stage and its results can be compared with fixed numbers.
    editor->setScriptText(fixtureText("flight_full.qvsc"), true);
    // Waypoints are counted from 1 here: number 2 is index 1 in the checks below.
    EXPECT_EQ(editor->selftestFields3d(2, &report), 0) << report.toStdString();
    EXPECT_TRUE(report.isEmpty()) << report.toStdString();
    // Cam Z at -155 hundredths is a camera 1.55 in front.
    EXPECT_NEAR(editor->document().flight.waypoints[1].posZ, -1.55, 1e-9);
    // 123 is the number the method types into Frames; the fixture holds 77 there, as the line
    // expected in the TypedValueLost case shows.
    EXPECT_EQ(editor->document().flight.waypoints[1].frames, 123);
}

// Searches the whole widget tree below root for an exact tool tip and returns null when none
// matches. The caller uses the result at once, so the tips in the table must follow the editor's
// wording to the letter.
QToolButton* buttonWithTip(QWidget* root, const char* tip) {
    for (QToolButton* b : root->findChildren<QToolButton*>())
        if (b->toolTip() == QLatin1String(tip)) return b;
    return nullptr;
}

struct BrokenEditor {
    const char* name;
    bool fields;   // the waypoint-field stage, else the interaction stage
    std::function<void(FlybyEditor&)> breakIt;
    const char* line;
};

void PrintTo(const BrokenEditor& c, std::ostream* os) { *os << c.name; }

class Flyby3dEditBroken : public ::testing::TestWithParam<BrokenEditor> {};

TEST_P(Flyby3dEditBroken, ReportsTheFault) {
    auto editor = editorHolding("flight_full.qvsc");
    GetParam().breakIt(*editor);
    QString report;
    // The flag selects the stage. Each row runs just one of them, so a fault cannot be reported by
    // the stage it was not meant for.
    const int failures =
        GetParam().fields ? editor->selftestFields3d(2, &report) : editor->selftestInteraction3d(&report);
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(report.contains(QLatin1String(GetParam().line))) << report.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Flyby3dEditBroken,
    ::testing::Values(
        // Without the press hook a typed, unconfirmed number is dropped
        // when a focus-less arrow moves the selection.
        BrokenEditor{"TypedValueLost", true,
                     [](FlybyEditor& e) {
                         // The editor itself is the event filter on these buttons. It is taken off
                         // both, so the typed value is unprotected whichever way the selection
                         // moves.
                         for (const char* tip : {"Previous point", "Next point"})
                             buttonWithTip(&e, tip)->removeEventFilter(&e);
                     },
                     "  Frames typed 123 -> panel 77, model 77"},
        BrokenEditor{"CollapsibleSplitter", false,
                     [](FlybyEditor& e) {
                         // Reaches the splitter as the depth view's direct parent. An extra
                         // container between the two would make qobject_cast return null, so this
                         // line depends on the editor's layout.
                         qobject_cast<QSplitter*>(e.planView()->parentWidget())->setChildrenCollapsible(true);
                     },
                     "  the splitter can collapse a pane to nothing\n"},
        BrokenEditor{"UnstyledDropDown", false,
                     [](FlybyEditor& e) {
                         // Finds the button by its object name, so renaming it in the editor means
                         // changing it here. An empty style sheet removes the button's own styling
                         // and leaves the rest of the toolbar alone.
                         e.findChild<QToolButton*>(QStringLiteral("newArrow"))->setStyleSheet(QString());
                     },
                     "  the drop-down does not use the shared toolbar button style\n"},
        BrokenEditor{"TinyCanvasPane", false, [](FlybyEditor& e) { e.canvas()->setMinimumHeight(40); },
                     "  panes can shrink below readable: canvas 40, depth view 150\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Flyby3dEditMethods, WithoutWaypointsTheSegmentInsertIsNotedNotFailed) {
    auto editor = editorHolding("flight_empty.qvsc");
    QString report;
    // A report with text in it does not mean failure: here the return value is 0 while the report
    // carries a note. Callers have to judge by the count.
    EXPECT_EQ(editor->selftestInteraction3d(&report), 0) << report.toStdString();
    EXPECT_EQ(report, "  (no waypoints in this path - the segment insert is untested here)\n");
}

struct FieldsCase {
    const char* fixture;
    int waypoint;
    int failures;
    // Compared as the whole report, not searched for, so an extra line fails the test too.
    const char* line;
};

void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.fixture << " waypoint " << c.waypoint; }

class Flyby3dFieldsRefused : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(Flyby3dFieldsRefused, OneFailureAndItsLine) {
    auto editor = editorHolding(GetParam().fixture);
    QString report;
    EXPECT_EQ(editor->selftestFields3d(GetParam().waypoint, &report), GetParam().failures);
    EXPECT_EQ(report, QLatin1String(GetParam().line));
}

// flight_full.qvsc has three waypoints counted from 1, so 0 and 4 are the nearest numbers outside
// the range on either side.
INSTANTIATE_TEST_SUITE_P(Cases, Flyby3dFieldsRefused,
                         ::testing::Values(FieldsCase{"flyby_path.qvsc", 2, 1, "  not a 3D path - nothing to check\n"},
                                           FieldsCase{"flight_full.qvsc", 4, 1, "  waypoint 4 out of range\n"},
                                           FieldsCase{"flight_full.qvsc", 0, 1, "  waypoint 0 out of range\n"}),
                         [](const auto& info) {
                             // The waypoint number keeps the two flight_full.qvsc rows apart, as
                             // flight_full_4 and flight_full_0; GoogleTest rejects duplicate
                             // names.
                             return stemOf(info.param.fixture) + "_" + std::to_string(info.param.waypoint);
                         });

TEST(Flyby3dEditMethods, InteractionRefusesA25DPath) {
    auto editor = editorHolding("flyby_path.qvsc");
    QString report;
    EXPECT_EQ(editor->selftestInteraction3d(&report), 1);
    EXPECT_EQ(report, "  not a 3D path\n");
}

// The whole check with a regenerator that loses hand-written text: the
// load stage or the edit stage must say which text went missing.
struct LossyCase {
    const char* name;
    // Takes the editor's complete script and returns the damaged text the check gets in its place.
    std::function<QString(const QString&)> lose;
    const char* line;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Flyby3dEditLossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Flyby3dEditLossy, FailsWithTheLostText) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The check asks this function for the script instead of reading the editor itself, so the
    // editor stays sound and the loss happens purely in the text.
    const int code = runFlyby3DEditSelfTest(fixture("flight_full.qvsc"), [](const FlybyEditor& e) {
        return GetParam().lose(e.fullScript());
    });
    // Both captures end before the first expectation, so a failure message is not swallowed by a
    // stream that is still captured.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find(GetParam().line), std::string::npos) << err;
    // The verdict goes to standard output while the details go to standard error, so both are
    // looked at.
    EXPECT_NE(out.find(", FAILED\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Flyby3dEditLossy,
    ::testing::Values(
        LossyCase{"DropsRegionB",
                  [](const QString& s) {
                      // Keeps the text up to and including the newline after path_end. In
                      // "path_end\n# x" the block end is found at 0 and the newline at 8, so 9
                      // characters stay. A script without path_end is returned unchanged.
                      const qsizetype end = s.indexOf(QLatin1String("path_end"));
                      return end < 0 ? s : s.left(s.indexOf(QLatin1Char('\n'), end) + 1);
                  },
                  "  regionB (free-form after the block) differs:\n    in  [# free text after the block"},
        LossyCase{"DropsAWaypointComment",
                  [](const QString& s) {
                      // remove changes the string in place, so it works on a copy. The pattern
                      // takes in the rest of the line on both sides and the newline, which leaves
                      // no blank line behind.
                      QString t = s;
                      return t.remove(QRegularExpression(QStringLiteral("[^\\n]*# third waypoint[^\\n]*\\n")));
                  },
                  "  waypoint at pz=-1 lost its comment\n"},
        LossyCase{"DropsTheHeader",
                  [](const QString& s) { return s.mid(s.indexOf(QLatin1String("path_start"))); },
                  "  header after edits differs:\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Flyby3dEdit, CountsCommentLinesByTheirTrimmedStart) {
    // The counted lines are "# a", the indented "  # b" and the last "#", which has no newline
    // after it. "x # c" does not count because its comment follows other text.
    EXPECT_EQ(countCommentLines(QStringLiteral("# a\n  # b\nx # c\n\n#")), 3);
    EXPECT_EQ(countCommentLines(QString()), 0);
}

}  // namespace
