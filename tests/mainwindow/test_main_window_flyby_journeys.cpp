// User journeys through the real windows in which the flyby script must not
// be lost: a text the flyby editor cannot hold switched across and back, a
// new image of another size rescaling the path under an open editor, scripts
// and 3D flights loaded while the editor is open, a file that is no script,
// and framings recorded in the live view flown through as recorded.
#include "animation/flyby_script.h"
#include "app/dialogs.h"
#include "editors/flyby_canvas.h"
#include "editors/flyby_editor.h"
#include "editors/script_editor.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "windows/live_view_window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

struct Document {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    explicit Document(int w = 96, int h = 64) {
        clearSettings();
        window = std::make_unique<MainWindow>();
        window->resize(900, 600);
        mwtest::giveOutputModes(*window);
        mwtest::openFresh(*window, mwtest::writePng(dir, "frame.png", w, h));
    }
    MainWindow& w() { return *window; }
    QAction* menuAction(const QString& menu, const QString& text) {
        for (QAction* top : window->menuBar()->actions())
            if (top->text().remove('&') == menu)
                for (QAction* a : top->menu()->actions())
                    if (a->text().remove('&') == text) return a;
        ADD_FAILURE() << "no " << text.toStdString();
        return nullptr;
    }
    FlybyEditor* openFlybyEditor() {
        menuAction("Window", "Flyby Editor...")->trigger();
        QCoreApplication::sendPostedEvents();
        FlybyEditor* editor = window->flybyEditorWindow();
        EXPECT_TRUE(editor && editor->isVisible());
        return editor;
    }
    ScriptEditor* openScriptEditor() {
        menuAction("Window", "Script Editor...")->trigger();
        ScriptEditor* editor = window->scriptEditorWindow();
        EXPECT_TRUE(editor && editor->isVisible());
        return editor;
    }
};

QPushButton* buttonNamed(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Typed into the code editor as the user types it: one undoable edit.
void typeInto(ScriptEditor* editor, const QString& text) {
    auto* code = editor->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(code);
    code->selectAll();
    QTextCursor cursor = code->textCursor();
    cursor.insertText(text);
    code->setTextCursor(cursor);
}

struct BrokenCase {
    const char* name;
    QString text;
};

// The user's text goes to the flyby editor and back without any edit: it
// comes back byte for byte, in the document and in the script editor, and
// the script editor keeps its undo.
TEST(FlybyJourney, ATextTheFlybyEditorCannotHoldComesBackAsTyped) {
    const BrokenCase cases[] = {
        {"a 3D flight with a waypoint without frames",
         "path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0 fov=55\n"
         "path_begin hold=10\n"
         "  waypoint pos=0.1,0,-0.6 look=0.1,0,0.1 fov=55 frames=40 ease=inout hold=0\n"
         "  waypoint pos=0.2,0,-0.5 look=0.2,0,0.1 fov=55 ease=inout\n"
         "path_end\n"},
        {"a fractional frame count and a comment in the block",
         "path_start version=1 fps=24 x=48 y=32 zoom=1.000 ease=inout\n"
         "path_begin\n"
         "  # the slow part\n"
         "  waypoint x=60 y=30 move=flyin frames=90.5 zoom=2.000 warp=30 ease=inout hold=0\n"
         "path_end\n"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        ScriptEditor* script = doc.openScriptEditor();
        typeInto(script, c.text);
        ASSERT_EQ(script->script(), c.text);
        {
            ScriptedAnswerer none;
            buttonNamed(script, "Switch to flyby")->click();
            FlybyEditor* flyby = doc.w().flybyEditorWindow();
            ASSERT_TRUE(flyby && flyby->isVisible());
            EXPECT_FALSE(script->isVisible());
            EXPECT_EQ(doc.w().flybyScriptText(), c.text);
            QTest::mouseClick(flyby->findChild<QToolButton*>("scriptButton"), Qt::LeftButton);
            EXPECT_TRUE(none.asked().isEmpty());
        }
        EXPECT_TRUE(script->isVisible());
        EXPECT_EQ(doc.w().flybyScriptText(), c.text);
        EXPECT_EQ(script->script(), c.text);
        EXPECT_TRUE(script->findChild<QPlainTextEdit*>()->document()->isUndoAvailable());
    }
}

// Code after the waypoints of a block without path_begin stays behind the
// block: the editor hands it back and asks nothing, since nothing is lost.
TEST(FlybyJourney, CommandsAfterWaypointsWithoutPathBeginAreKept) {
    Document doc;
    const QString text = QStringLiteral(
        "path_start version=1 fps=24 x=48 y=32 zoom=1.000 ease=inout\n"
        "  waypoint x=60 y=30 move=flyin frames=12 zoom=2.000 warp=30 ease=inout hold=0\n"
        "zoom 2 30\n"
        "moveto 5 5 20\n");
    doc.w().flybyScriptText() = text;
    FlybyEditor* flyby = doc.openFlybyEditor();
    ASSERT_EQ(flyby->canvas()->points().size(), 2u);
    ScriptedAnswerer answers;
    auto* fps = flyby->findChild<QSpinBox*>("fpsBox");
    fps->stepUp();
    EXPECT_TRUE(answers.asked().isEmpty());
    const QString handed = doc.w().flybyScriptText();
    const qsizetype end = handed.indexOf("path_end");
    ASSERT_GE(end, 0) << handed.toStdString();
    EXPECT_GT(handed.indexOf("zoom 2 30\nmoveto 5 5 20"), end) << handed.toStdString();
    EXPECT_TRUE(handed.contains("waypoint x=60 y=30 move=flyin frames=12")) << handed.toStdString();
    EXPECT_TRUE(handed.startsWith("path_start version=1 fps=25 ")) << handed.toStdString();
}

// A new image of other proportions with the editor open: Yes rescales the
// document, the editor shows the new image and the rescaled points, and
// its next edit hands the rescaled path back; the script editor too.
TEST(FlybyJourney, ANewImageRescalesThePathUnderTheOpenEditors) {
    Document doc;
    doc.w().flybyScriptText() = QStringLiteral(
        "path_start version=1 fps=24 x=48 y=32 zoom=1.000 ease=inout\n"
        "path_begin\n"
        "  waypoint x=60 y=30 move=flyin frames=12 zoom=2.000 warp=30 ease=inout hold=0\n"
        "path_end\n");
    doc.w().setFlybyReferenceSize(96, 64);
    doc.openScriptEditor()->hide();
    FlybyEditor* flyby = doc.openFlybyEditor();
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Yes));
        doc.w().loadImageFromPath(mwtest::writePng(doc.dir, "wide.png", 200, 100));
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, "Quarvel - Flyby");
    }
    ASSERT_TRUE(flyby->isVisible());
    EXPECT_EQ(flyby->canvas()->imageWidth(), 200);
    EXPECT_EQ(flyby->canvas()->imageHeight(), 100);
    ASSERT_EQ(flyby->canvas()->points().size(), 2u);
    EXPECT_NEAR(flyby->canvas()->points()[1].x, 125, 0.5);   // 60 x 200 / 96
    EXPECT_NEAR(flyby->canvas()->points()[1].y, 47, 0.5);    // 30 x 100 / 64
    EXPECT_TRUE(doc.w().scriptEditorWindow()->script().contains("x=125 y=47"))
        << doc.w().scriptEditorWindow()->script().toStdString();

    ScriptedAnswerer none;
    flyby->findChild<QSpinBox*>("fpsBox")->stepUp();
    const QString handed = doc.w().flybyScriptText();
    EXPECT_TRUE(handed.contains("waypoint x=125 y=47 ")) << handed.toStdString();
    EXPECT_TRUE(handed.contains("fps=25")) << handed.toStdString();
    EXPECT_EQ(doc.w().scriptEditorWindow()->script(), handed);
    EXPECT_TRUE(none.asked().isEmpty());
}

// Load flyby script, and Open Recent, with the flyby editor open: the file
// is the document's script, byte for byte, shown in the script editor.
TEST(FlybyJourney, AScriptLoadedWithTheEditorOpenIsTheDocumentsScript) {
    Document doc;
    const QByteArray file =
        "# from disk\n"
        "path_start version=1 fps=30 x=40 y=30 zoom=1.000 ease=linear\n"
        "path_begin\n"
        "  waypoint x=70 y=20 move=flyto frames=20 zoom=1.000 warp=10 ease=linear hold=2\n"
        "path_end\n";
    const QString path = mwtest::writeBytes(doc.dir, "other.qvsc", file);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "Load flyby script" : "Open Recent");
        doc.w().flybyScriptText() = QStringLiteral("zoom 2\n");
        FlybyEditor* flyby = doc.openFlybyEditor();
        ASSERT_TRUE(flyby);
        if (round == 0) {
            ScriptedAnswerer answers;
            answers.push(Answer::files({path}));
            doc.menuAction("Edit", "Load flyby script...")->trigger();
        } else {
            doc.w().openRecentFile(path);
        }
        EXPECT_EQ(doc.w().flybyScriptText(), QString::fromUtf8(file));
        EXPECT_EQ(doc.w().statusBar()->currentMessage(), "Loaded flyby script: other.qvsc");
        ASSERT_TRUE(doc.w().scriptEditorWindow());
        EXPECT_TRUE(doc.w().scriptEditorWindow()->isVisible());
        EXPECT_EQ(doc.w().scriptEditorWindow()->script(), QString::fromUtf8(file));
        // Back in the flyby editor, the loaded path is what it shows.
        {
            ScriptedAnswerer none;
            doc.openFlybyEditor();
        }
        ASSERT_EQ(flyby->canvas()->points().size(), 2u);
        EXPECT_DOUBLE_EQ(flyby->canvas()->points()[1].x, 70);
        EXPECT_EQ(flyby->document().fps, 30);
    }
}

// New empties the document's script and the script editor with it, so an
// Apply there cannot bring the old script back into the new document.
TEST(FlybyJourney, NewEmptiesTheScriptEditorToo) {
    Document doc;
    doc.w().flybyScriptText() = QStringLiteral("zoom 2\n");
    ScriptEditor* script = doc.openScriptEditor();
    ASSERT_EQ(script->script(), "zoom 2\n");
    {
        ScriptedAnswerer answers;
        answers.push(Answer::pressed(QMessageBox::Discard));
        doc.w().newDocument();
    }
    EXPECT_TRUE(doc.w().flybyScriptText().isEmpty());
    EXPECT_TRUE(script->script().isEmpty());
}

// A picture is no script: the main window's load refuses it as the editors
// do, and the document keeps its script.
TEST(FlybyJourney, LoadFlybyScriptRefusesABinaryFile) {
    Document doc;
    doc.w().flybyScriptText() = QStringLiteral("zoom 2\n");
    const QString picture = mwtest::writePng(doc.dir, "picture.png", 8, 8);
    ScriptedAnswerer answers;
    answers.push(Answer::files({picture}));
    doc.menuAction("Edit", "Load flyby script...")->trigger();
    ASSERT_EQ(answers.asked().size(), 2);   // the file dialog, then the warning
    EXPECT_EQ(answers.asked()[1].title, "Open Flyby Script");
    EXPECT_EQ(answers.asked()[1].text, "Could not read:\n" + picture);
    EXPECT_EQ(doc.w().flybyScriptText(), "zoom 2\n");
    EXPECT_NE(doc.w().statusBar()->currentMessage(), "Loaded flyby script: picture.png");
    // A device is no file: the box says so, for a flyby and a 3D flight alike.
    for (const auto& [menu, title] : {std::pair{"Load flyby script...", "Open Flyby Script"},
                                      std::pair{"Load 3D flight path...", "3D flight"}}) {
        ScriptedAnswerer more;
        more.push(Answer::files({"/dev/zero"}));
        doc.menuAction("Edit", menu)->trigger();
        ASSERT_EQ(more.asked().size(), 2) << menu;
        EXPECT_EQ(more.asked()[1].title, title);
        EXPECT_EQ(more.asked()[1].text, "/dev/zero is a device, not a regular file.");
        EXPECT_EQ(doc.w().flybyScriptText(), "zoom 2\n");
    }
}

// "Load 3D flight path..." while the editor shows a 2.5D path: the editor
// switches to the flight, and its next edit keeps the flight.
TEST(FlybyJourney, A3DFlightLoadedWithTheEditorOpenIsEditedAsTheFlight) {
    Document doc;
    doc.w().flybyScriptText() = QStringLiteral(
        "path_start version=1 fps=24 x=48 y=32 zoom=1.000 ease=inout\npath_begin\npath_end\n");
    FlybyEditor* flyby = doc.openFlybyEditor();
    ASSERT_FALSE(flyby->document().is3D);
    const QByteArray flight =
        "path_start mode=3d fps=15 pos=0,0,-2\n"
        "render width=64 height=40\n"
        "scene particles=2000 depth_scale=0.3\n"
        "path_begin\n"
        "waypoint pos=0,0,-1.5 frames=4 ease=linear\n"
        "path_end\n";
    const QString path = mwtest::writeBytes(doc.dir, "flight.qvsc", flight);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::files({path}));
        doc.menuAction("Edit", "Load 3D flight path...")->trigger();
    }
    EXPECT_EQ(doc.w().flybyScriptText(), QString::fromUtf8(flight));
    ASSERT_TRUE(flyby->document().is3D);
    ASSERT_EQ(flyby->document().flight.waypoints.size(), 1u);
    EXPECT_DOUBLE_EQ(flyby->document().flight.waypoints[0].posZ, -1.5);

    // One Hold edit of the waypoint.
    flyby->canvas()->setSelected(1);
    auto* hold = flyby->findChild<QSpinBox*>("hold3dBox");
    ASSERT_TRUE(hold);
    ScriptedAnswerer none;
    hold->setValue(hold->value() + 3);
    const QString handed = doc.w().flybyScriptText();
    qve::FlightPath back;
    std::string error;
    ASSERT_TRUE(qve::parseFlightPath(handed.toStdString(), back, &error)) << error;
    ASSERT_EQ(back.waypoints.size(), 1u);
    EXPECT_DOUBLE_EQ(back.waypoints[0].posZ, -1.5);
    EXPECT_EQ(back.waypoints[0].hold, 3);
    EXPECT_EQ(back.fps, 15);
    EXPECT_TRUE(none.asked().isEmpty());
}

// Three framings recorded in the live view at zoom 1, 1.331 and 1.61, sent
// as the flyby path: the compiled path passes through each of them (its
// zoom, and its centre at the whole pixel the flyby moves to).
TEST(FlybyJourney, RecordedFramingsAreFlownThroughAsRecorded) {
    Document doc(240, 160);
    doc.menuAction("Window", "Live View...")->trigger();
    LiveViewWindow* live = doc.w().liveViewWindow();
    ASSERT_TRUE(live);
    live->capturePose();   // the whole image at zoom 1
    for (int i = 0; i < 3; ++i) QTest::keyClick(live, Qt::Key_W);
    QTest::keyClick(live, Qt::Key_D);
    QTest::keyClick(live, Qt::Key_R);
    live->capturePose();
    for (int i = 0; i < 2; ++i) QTest::keyClick(live, Qt::Key_W);
    QTest::keyClick(live, Qt::Key_A);
    QTest::keyClick(live, Qt::Key_A);
    for (int i = 0; i < 3; ++i) QTest::keyClick(live, Qt::Key_F);
    live->capturePose();
    const std::vector<LiveFlybyCam> recorded = live->recordedFramings();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_NEAR(recorded[1].zoom, 1.331, 1e-9);
    EXPECT_NEAR(recorded[2].zoom, 1.61051, 1e-9);
    EXPECT_GT(std::abs(recorded[1].centerX - 120), 1.0);   // panned off the centre
    EXPECT_GT(std::abs(recorded[2].centerY - 80), 1.0);

    {
        ScriptedAnswerer none;
        live->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        EXPECT_TRUE(none.asked().isEmpty());
    }
    const QString text = doc.w().flybyScriptText();
    ASSERT_TRUE(text.startsWith("path_start")) << text.toStdString();
    std::vector<qve::QVFlybyError> errors;
    const qve::QVFlybyProgram program =
        qve::QVFlybyScript::Compile(text.toStdString(), 240, 160, 24, errors, 12, -1, 0, 0);
    ASSERT_TRUE(program.ok) << text.toStdString();
    // The path form writes centres with one decimal, and the flyby moves
    // to whole pixels (halves away from zero).
    const auto written = [](double v) { return std::round(std::round(v * 10.0) / 10.0); };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const FlybyFrame* last = nullptr;
        for (const FlybyFrame& f : program.frames)
            if (f.waypoint == k + 1) last = &f;
        ASSERT_TRUE(last) << text.toStdString();
        EXPECT_NEAR(last->x, written(recorded[size_t(k)].centerX), 1e-3) << text.toStdString();
        EXPECT_NEAR(last->y, written(recorded[size_t(k)].centerY), 1e-3) << text.toStdString();
        EXPECT_NEAR(last->zoom, recorded[size_t(k)].zoom, 1e-3) << text.toStdString();
    }
}

}  // namespace
