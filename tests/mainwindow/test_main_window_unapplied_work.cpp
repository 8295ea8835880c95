// What a user made in a window beside the document and has not applied yet
// (script text typed in the Flyby Script Editor, regions drawn in the Depth
// Modeling Editor, framings recorded in the Live View) is lost only by the
// user's choice: every command that would replace it asks first (Apply /
// Discard / Cancel), the saved, autosaved and recovered documents hold what
// was applied, and a new document leaves no recording of the old one.
#include "app/dialogs.h"
#include "editors/code_edit.h"
#include "editors/depth_editor_window.h"
#include "editors/script_editor.h"
#include "engine/depth_action_blob.h"
#include "files/project_file.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "windows/live_view_window.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

// Both texts are compared whole with the text of a request, so they must match the window's
// wording letter for letter. If that wording changes, questionsAsked returns an empty list, and a
// check that expects no question would then pass without proving anything.
const QString kQuestion = QStringLiteral("Some of your work is not part of the document yet.");
const QString kSaveQuestion = QStringLiteral("Save changes to the current work?");
// These are the indexes of the choices in the unapplied-work question, as handed to Answer::chose.
// The save question has its own order, 0 Save, 1 Discard and 2 Cancel, so its answers are written
// as plain numbers: index 0 there saves a file and does not apply anything.
enum { kApply = 0, kDiscard = 1, kCancel = 2 };

// The script each Document starts with. The tests compare flybyScriptText() with this exact text
// to show that a cancelled command left the document alone, or that an applied recording replaced
// it.
const char* kPathScript =
    "path_start x=40 y=30 zoom=1 ease=linear hold=1 fps=12\n"
    "path_begin\n"
    "waypoint x=60 y=30 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=1\n"
    "path_end\n";

// It differs from kPathScript in its coordinates and zoom, so a test can tell from the text alone
// which of the two scripts the document or the editor holds.
const char* kOtherScript =
    "path_start x=20 y=20 zoom=1 ease=linear hold=1 fps=12\n"
    "path_begin\n"
    "waypoint x=30 y=25 move=moveto frames=3 zoom=1 warp=0 ease=linear hold=1\n"
    "path_end\n";

const char* kFlight =
    "path_start mode=3d fps=15 pos=0,0,-2\n"
    "render width=64 height=40\n"
    "scene particles=4000 depth_scale=0.3\n"
    "path_begin\n"
    "waypoint pos=0,0,-1.2 frames=5 ease=linear\n"
    "path_end\n";

QAction* command(MainWindow& window, const char* menu, const char* text) {
    QAction* action = mwtest::findAction(mwtest::topMenu(window, QString::fromLatin1(menu)), QString::fromLatin1(text));
    EXPECT_NE(action, nullptr) << text;
    return action;
}

// The whole label is compared, and the first match among all descendants of the window is
// returned, or null when there is none.
QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The requests that were the unapplied-work question.
QVector<Dialogs::Request> questionsAsked(const ScriptedAnswerer& answers) {
    // The requests keep the order in which they were asked, and other questions, such as the save
    // question or a file choice, are left out. The tests can therefore demand exactly one such
    // question even when a command asks several things.
    QVector<Dialogs::Request> out;
    for (const Dialogs::Request& r : answers.asked())
        if (r.text == kQuestion) out.push_back(r);
    return out;
}

bool saveQuestionAsked(const ScriptedAnswerer& answers) {
    for (const Dialogs::Request& r : answers.asked())
        if (r.text == kSaveQuestion) return true;
    return false;
}

// The rectangle is half open: x0 and y0 are inside, x1 and y1 are not. Samples lie row by row, so
// in an image 240 wide the point (2, 2) is sample 2 * 240 + 2 = 482. The operands are widened to
// size_t before the multiplication, so a large image cannot overflow int.
qve::Image rectangle(int width, int height, int x0, int y0, int x1, int y1) {
    qve::Image c(width, height, 1, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) c.samples[size_t(y) * size_t(width) + size_t(x)] = 1.0f;
    return c;
}

// An empty blob counts as zero regions without calling the reader. The width and height are those
// of the document the blob was saved from, so a caller has to note them while that document is
// still open.
size_t storedRegionCount(const QByteArray& blob, int width, int height) {
    if (blob.isEmpty()) return 0;
    std::vector<qve::DepthAction> out;
    qve::readDepthActions(reinterpret_cast<const uint8_t*>(blob.constData()), size_t(blob.size()), width, height, out);
    return out.size();
}

// Reads the file from disk again, so the checks see what was really written and not what the
// window still has in memory. A failed read is reported with its reason, and the caller then gets
// whatever data holds.
ProjectData readBack(const QString& path) {
    ProjectData data;
    QString error;
    EXPECT_TRUE(readProjectFile(path, data, &error)) << error.toStdString();
    return data;
}

// A project file whose only image is the given XISF bytes as its source.
QString writeSourceProject(const QTemporaryDir& dir, const QString& name, int w, int h, const QByteArray& bytes) {
    // The role "source" points to the image by its id, so the two strings have to agree. The size
    // is recorded apart from the bytes: with bytes that are no image, the project file itself is
    // still written without error and the trouble shows only when the image is decoded.
    ProjectData record;
    ProjectImage source;
    source.id = QStringLiteral("source");
    source.width = w;
    source.height = h;
    source.data = bytes;
    record.images.push_back(source);
    record.roles.insert(QStringLiteral("source"), QStringLiteral("source"));
    const QString path = dir.filePath(name);
    QString error;
    EXPECT_TRUE(writeProjectFile(path, record, &error, {})) << error.toStdString();
    return path;
}

QString writeText(const QTemporaryDir& dir, const QString& name, const char* text) {
    return mwtest::writeBytes(dir, name, QByteArray(text));
}

// A 240 x 160 image open with a flyby path applied and nothing unsaved.
struct Document {
    // The folder is declared before the window because members are destroyed in reverse order: the
    // window goes first, while the files it was given still exist.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    Document() {
        // Settings and autosaves left by an earlier test are cleared before the window is built,
        // so that each Document starts from the same state.
        clearSettings();
        mwtest::emptyAutosaveFolder();
        window = std::make_unique<MainWindow>();
        mwtest::giveOutputModes(*window);
        mwtest::openFresh(*window, mwtest::writePng(dir, "image.png", 240, 160));
        window->applyFlybyScript(QString::fromLatin1(kPathScript), false);
        // This comes last, to drop any unsaved mark the steps above may have set. The tests count
        // on it: where the typed text is discarded they script no answer to a save question.
        window->setModified(false);
    }
    MainWindow& w() { return *window; }
};

// ---------------------------------------------------------------- script text

// Text typed at the end of the script the editor shows.
QString typeIntoScriptEditor(MainWindow& window) {
    // Returns the text as the editor holds it after typing, not a string put together here, so
    // later comparisons are exact. The cursor is moved to the end first because key clicks insert
    // where it stands; kPathScript ends with a line break, so the typed words get a line of their
    // own.
    command(window, "&Window", "&Script Editor...")->trigger();
    ScriptEditor* editor = window.scriptEditorWindow();
    EXPECT_NE(editor, nullptr);
    CodeEdit* edit = editor->codeEdit();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, QStringLiteral("# typed here"));
    EXPECT_TRUE(editor->hasUnappliedText());
    return editor->script();
}

struct ScriptPath {
    const char* name;
    // Runs the command with the answer to the question; the answers the
    // command asks around it are pushed here.
    std::function<void(Document&, ScriptedAnswerer&, int choice)> run;
};

// Each of the six paths runs with each of the three answers on a new Document, so no answer can
// profit from what an earlier one left behind. What must hold afterwards depends mostly on the
// answer, and the few paths that differ are picked out by name.
TEST(UnappliedScript, EveryCommandThatWouldReplaceTypedTextAsksFirst) {
    const ScriptPath paths[] = {
        {"New",
         [](Document& d, ScriptedAnswerer& a, int choice) {
             a.push(Answer::chose(choice));
             // Applied, the text is an unsaved change: the save question
             // follows, and its Cancel stops New with the text applied.
             if (choice == kApply) a.push(Answer::chose(2));
             command(d.w(), "&File", "&New")->trigger();
         }},
        {"Load flyby script",
         [](Document& d, ScriptedAnswerer& a, int choice) {
             // Answers are pushed in the order the command asks for them. Here the file is chosen
             // before the question about the typed text; Open Project and Open Image ask that
             // question first and the file last.
             a.push(Answer::file(writeText(d.dir, "other.qvsc", kOtherScript)));
             a.push(Answer::chose(choice));
             command(d.w(), "&Edit", "Load flyby script...")->trigger();
         }},
        {"Open Project",
         [](Document& d, ScriptedAnswerer& a, int choice) {
             const QString project = d.dir.filePath("other.qvproj");
             // The project is saved while the typed text is still unapplied, so it holds
             // kPathScript. Opening it later must therefore change what the editor shows. The
             // unsaved mark is cleared again so that a save question can come only from applying
             // the text.
             d.w().doSaveProject(project);
             d.w().setModified(false);
             a.push(Answer::chose(choice));
             if (choice == kApply) a.push(Answer::chose(1));  // the save question: Discard
             a.push(Answer::file(project));
             command(d.w(), "&File", "Open &Project...")->trigger();
         }},
        {"Open Image, Carry over",
         [](Document& d, ScriptedAnswerer& a, int choice) {
             a.push(Answer::chose(choice));
             if (choice == kApply) a.push(Answer::chose(1));
             // 480 x 320 is twice the 240 x 160 of the open image in both directions, so the
             // proportions stay the same and the path can be carried over with a factor of 2.
             a.push(Answer::file(mwtest::writePng(d.dir, "twice.png", 480, 320)));
             a.push(Answer::chose(0));  // Carry over: the path is rescaled
             command(d.w(), "&File", "&Open Image...")->trigger();
         }},
        {"Load 3D flight path",
         [](Document& d, ScriptedAnswerer& a, int choice) {
             a.push(Answer::file(writeText(d.dir, "flight.qvsc", kFlight)));
             a.push(Answer::chose(choice));
             command(d.w(), "&Edit", "Load 3D flight path...")->trigger();
         }},
        {"the editor's Close",
         [](Document& d, ScriptedAnswerer& a, int choice) {
             a.push(Answer::chose(choice));
             button(d.w().scriptEditorWindow(), QStringLiteral("Close"))->click();
         }},
    };
    for (const ScriptPath& path : paths) {
        for (const int choice : {kCancel, kDiscard, kApply}) {
            SCOPED_TRACE(std::string(path.name) + " / answer " + std::to_string(choice));
            Document d;
            const QString typed = typeIntoScriptEditor(d.w());
            ScriptEditor* editor = d.w().scriptEditorWindow();
            // The spy is set up after the typing, so it counts just the apply requests that the
            // command under test causes.
            QSignalSpy applied(editor, &ScriptEditor::applyRequested);
            const QSize before(d.w().sourcePixels().width, d.w().sourcePixels().height);
            {
                ScriptedAnswerer answers;
                path.run(d, answers, choice);
                const QVector<Dialogs::Request> asked = questionsAsked(answers);
                // The editor's Close asks a question of its own with another text, so it must not
                // show up among the document's questions. For the other paths exactly one is
                // demanded: none would mean lost text, and two would ask the user twice. The
                // assertion also guards the access to asked[0] below.
                ASSERT_EQ(asked.size(), path.name == std::string("the editor's Close") ? 0 : 1);
                if (!asked.isEmpty()) {
                    EXPECT_TRUE(asked[0].informativeText.contains(
                        QStringLiteral("the script typed in the Flyby Script Editor")))
                        << asked[0].informativeText.toStdString();
                } else {
                    ASSERT_EQ(answers.asked().size(), 1);
                    EXPECT_EQ(answers.asked()[0].text,
                              QStringLiteral("The script text has changes that are not applied."));
                }
                // Cancel stops the command before anything else is asked.
                if (choice != kCancel) EXPECT_EQ(answers.pending(), 0) << "every answer was asked for";
            }
            if (choice == kCancel) {
                EXPECT_EQ(editor->script(), typed) << "Cancel keeps the text";
                EXPECT_EQ(d.w().flybyScriptText(), QString::fromLatin1(kPathScript)) << "and the document";
                EXPECT_EQ(QSize(d.w().sourcePixels().width, d.w().sourcePixels().height), before);
                EXPECT_TRUE(editor->isVisible());
                EXPECT_EQ(applied.count(), 0);
                continue;
            }
            EXPECT_FALSE(editor->hasUnappliedText());
            if (choice == kDiscard) {
                // After Discard the editor must show the document's script, whatever the command
                // made of it: the old one after Close, the loaded one after a load. No apply
                // request may have been sent on the way.
                EXPECT_EQ(applied.count(), 0);
                EXPECT_NE(editor->script(), typed) << "Discard lets the command replace the text";
                EXPECT_EQ(editor->script(), d.w().flybyScriptText());
            } else {
                ASSERT_EQ(applied.count(), 1) << "Apply applies the text first";
                EXPECT_EQ(applied[0][0].toString(), typed);
                // Only these two leave the applied text in the document: New is stopped by Cancel
                // at the save question, and Close replaces nothing. The other commands go on to
                // put another script in its place, so for them the signal is the proof that the
                // text was applied first.
                if (path.name == std::string("New") || path.name == std::string("the editor's Close"))
                    EXPECT_EQ(d.w().flybyScriptText(), typed);
            }
        }
    }
}

// A stars + starless pair carried over replaces the document's pixels
// without the save question: the question about typed text comes after
// the carry-over question.
TEST(UnappliedScript, APairCarriedOverAsksToo) {
    for (const int choice : {kCancel, kDiscard}) {
        SCOPED_TRACE(choice);
        Document d;
        const QString typed = typeIntoScriptEditor(d.w());
        const QString starless = mwtest::writePng(d.dir, "starless.png", 480, 320);
        const QString stars = mwtest::writePng(d.dir, "stars.png", 480, 320);
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));  // Carry over
        answers.push(Answer::chose(choice));
        d.w().loadStarlessStarsPair(starless, stars);
        ASSERT_EQ(questionsAsked(answers).size(), 1);
        // Each of these lines compares two truth values, so it checks both directions at once.
        // With Cancel the pair must not be loaded, the typed text must still be there and it must
        // differ from the document's script; with Discard all three are reversed.
        EXPECT_EQ(d.w().isPairLoaded(), choice == kDiscard);
        EXPECT_EQ(d.w().scriptEditorWindow()->script() == typed, choice == kCancel);
        EXPECT_EQ(d.w().scriptEditorWindow()->script() == d.w().flybyScriptText(), choice == kDiscard);
    }
}

TEST(UnappliedScript, OpeningTheEditorAgainKeepsTypedText) {
    Document d;
    const QString typed = typeIntoScriptEditor(d.w());
    ScriptedAnswerer none;
    command(d.w(), "&Window", "&Script Editor...")->trigger();
    EXPECT_EQ(d.w().scriptEditorWindow()->script(), typed);
    EXPECT_TRUE(d.w().scriptEditorWindow()->hasUnappliedText());
    EXPECT_EQ(none.asked().size(), 0);
    // Text without changes still follows the document.
    d.w().scriptEditorWindow()->discardUnappliedText();
    // flybyScriptText() gives a reference, so this changes the document's script directly and the
    // editor is not told. The new text can reach the editor only when the command opens it again.
    d.w().flybyScriptText() = QString::fromLatin1(kOtherScript);
    command(d.w(), "&Window", "&Script Editor...")->trigger();
    EXPECT_EQ(d.w().scriptEditorWindow()->script(), QString::fromLatin1(kOtherScript));
}

TEST(UnappliedScript, SwitchToFlybyIsAChangeNewAsksToSave) {
    Document d;
    const QString typed = typeIntoScriptEditor(d.w());
    // Typing alone does not mark the document as modified. This has to hold before the click, or
    // the check after it would not show that the button made the change.
    ASSERT_FALSE(d.w().isModified());
    button(d.w().scriptEditorWindow(), QStringLiteral("Switch to flyby"))->click();
    EXPECT_EQ(d.w().flybyScriptText(), typed);
    EXPECT_TRUE(d.w().isModified()) << "the document's script changed";
    EXPECT_TRUE(d.w().canAutosave());
    QString error;
    ASSERT_TRUE(d.w().autosaveNow(&error)) << error.toStdString();
    EXPECT_EQ(readBack(d.w().autosaveFilePath()).flybyScript, typed);

    ScriptedAnswerer answers;
    // Choice 2 is Cancel in the save question. The typed text was applied by the button, so the
    // unapplied-work question has no reason to come first.
    answers.push(Answer::chose(2));
    command(d.w(), "&File", "&New")->trigger();
    EXPECT_TRUE(saveQuestionAsked(answers));
    EXPECT_TRUE(d.w().hasImage()) << "Cancel stops New";
}

// ---------------------------------------------------------------- depth regions

// One region applied, two more drawn.
DepthEditorWindow* drawRegions(Document& d) {
    command(d.w(), "&Window", "&Depth Modeling Editor...")->trigger();
    DepthEditorWindow* editor = d.w().depthEditorWindow();
    EXPECT_NE(editor, nullptr);
    // The regions are sized from the editor's base depth, not from the image. In a 240 x 160 base
    // they cover x 2 to 79 and y 2 to 52, x 120 to 237 and y 2 to 52, and x 2 to 79 and y 80 to
    // 157, so none overlaps another.
    const int w = editor->baseDepth().width, h = editor->baseDepth().height;
    editor->addRegion(rectangle(w, h, 2, 2, w / 3, h / 3));
    button(editor, QStringLiteral("Apply"))->click();
    EXPECT_EQ(d.w().depthModel().size(), 1u);
    EXPECT_FALSE(editor->hasUnappliedEdits());
    editor->addRegion(rectangle(w, h, w / 2, 2, w - 2, h / 3));
    editor->addRegion(rectangle(w, h, 2, h / 2, w / 3, h - 2));
    EXPECT_TRUE(editor->hasUnappliedEdits());
    // Marks the document as unsaved, so that a command which gets past the unapplied-work question
    // must still ask the save question. The callers script an answer for it.
    d.w().setModified(true);
    return editor;
}

TEST(UnappliedRegions, EveryDocumentCommandNamesThemAndCancelKeepsThem) {
    struct Case {
        const char* name;
        std::function<void(Document&, ScriptedAnswerer&)> run;  // after the question's answer
    } cases[] = {
        {"New", [](Document& d, ScriptedAnswerer&) { command(d.w(), "&File", "&New")->trigger(); }},
        {"Open Image, Start fresh",
         [](Document& d, ScriptedAnswerer& a) {
             a.push(Answer::file(mwtest::writePng(d.dir, "other.png", 200, 200)));
             command(d.w(), "&File", "&Open Image...")->trigger();
         }},
        {"Open Image, Carry over",
         [](Document& d, ScriptedAnswerer& a) {
             a.push(Answer::file(mwtest::writePng(d.dir, "twice.png", 480, 320)));
             a.push(Answer::chose(0));
             command(d.w(), "&File", "&Open Image...")->trigger();
         }},
        {"Open Project",
         [](Document& d, ScriptedAnswerer& a) {
             a.push(Answer::file(writeSourceProject(d.dir, "small.qvproj", 32, 20, mwtest::xisfBytes(32, 20, 3))));
             command(d.w(), "&File", "Open &Project...")->trigger();
         }},
    };
    for (const Case& c : cases) {
        for (const int choice : {kCancel, kDiscard}) {
            SCOPED_TRACE(std::string(c.name) + " / answer " + std::to_string(choice));
            Document d;
            DepthEditorWindow* editor = drawRegions(d);
            ScriptedAnswerer answers;
            answers.push(Answer::chose(choice));
            // The order matters: the unapplied-work question, then the save question, then the
            // file and carry-over answers that run pushes itself. Cancel must stop the command at
            // the first one, which is why the save question may not appear there.
            if (choice == kDiscard) answers.push(Answer::chose(1));  // the save question: Discard
            c.run(d, answers);
            const QVector<Dialogs::Request> asked = questionsAsked(answers);
            ASSERT_EQ(asked.size(), 1);
            // The number counts all regions in the editor, the applied one and the two drawn after
            // it, and not just the two that would be lost.
            EXPECT_TRUE(asked[0].informativeText.contains(
                QStringLiteral("the regions edited in the Depth Modeling Editor (3 regions now)")))
                << asked[0].informativeText.toStdString();
            if (choice == kCancel) {
                EXPECT_EQ(editor->regions().size(), 3u);
                EXPECT_TRUE(editor->hasUnappliedEdits());
                EXPECT_EQ(d.w().depthModel().size(), 1u);
                EXPECT_EQ(d.w().sourcePixels().width, 240);
                EXPECT_FALSE(saveQuestionAsked(answers));
            } else {
                EXPECT_FALSE(editor->hasUnappliedEdits());
                EXPECT_TRUE(saveQuestionAsked(answers));
            }
        }
    }
}

TEST(UnappliedRegions, SaveAutosaveAndRecoveryHoldWhatWasApplied) {
    for (const int choice : {kDiscard, kApply}) {
        SCOPED_TRACE(choice == kApply ? "Apply" : "Discard");
        Document d;
        drawRegions(d);
        // The size is read now because New closes the image, and the stored regions are decoded
        // after that.
        const int w = d.w().sourcePixels().width, h = d.w().sourcePixels().height;
        // The autosave taken while the two regions are still being drawn.
        QString error;
        ASSERT_TRUE(d.w().autosaveNow(&error)) << error.toStdString();
        // The autosave is read into memory before New runs, so the recovery below does not depend
        // on what New does with the file.
        const ProjectData snapshot = readBack(d.w().autosaveFilePath());
        EXPECT_EQ(storedRegionCount(snapshot.depthModel, w, h), 1u) << "the autosave holds the applied model";

        const QString saved = d.dir.filePath(choice == kApply ? "applied.qvproj" : "discarded.qvproj");
        {
            ScriptedAnswerer answers;
            answers.push(Answer::chose(choice));
            answers.push(Answer::chose(0));  // Save
            answers.push(Answer::file(saved));
            command(d.w(), "&File", "&New")->trigger();
            ASSERT_TRUE(saveQuestionAsked(answers));
        }
        EXPECT_FALSE(d.w().hasImage()) << "New went on after the save";
        // Apply puts the two drawn regions into the model before the save question, so the file
        // gets 1 + 2 = 3. With Discard just the region applied earlier is written.
        const size_t expected = choice == kApply ? 3u : 1u;
        EXPECT_EQ(storedRegionCount(readBack(saved).depthModel, w, h), expected) << "what the save wrote";

        // Recovery of the autosave gives back the regions it holds, applied.
        MainWindow recovered;
        mwtest::giveOutputModes(recovered);
        {
            ScriptedAnswerer answers;
            recovered.recoverAutosave(snapshot, QString());
        }
        ASSERT_TRUE(recovered.hasImage());
        EXPECT_EQ(recovered.depthModel().size(), 1u);
    }
}

// ---------------------------------------------------------------- live view

LiveFlybyCam framingAt(double x, double y) {
    LiveFlybyCam f;
    f.centerX = x;
    f.centerY = y;
    return f;
}

// Two framings recorded in the live view on the open document.
LiveViewWindow* recordTwo(MainWindow& window) {
    command(window, "&Window", "&Live View...")->trigger();
    LiveViewWindow* live = window.liveViewWindow();
    EXPECT_NE(live, nullptr);
    live->capturePose();
    live->capturePose();
    EXPECT_EQ(live->unsentCount(LiveViewWindow::ParallaxFlyby), 2);
    return live;
}

// Every case runs twice on the same Document, first with Cancel and then with Discard, so run must
// be repeatable; it simply writes its file again. No save answer is scripted, since recording
// framings does not mark the document as modified.
TEST(UnappliedRecording, EveryDocumentChangeNamesAndClearsIt) {
    struct Case {
        const char* name;
        std::function<void(Document&, ScriptedAnswerer&)> run;
        bool image;  // an image is open afterwards
    } cases[] = {
        {"New", [](Document& d, ScriptedAnswerer&) { command(d.w(), "&File", "&New")->trigger(); }, false},
        {"a project that does not decode",
         [](Document& d, ScriptedAnswerer& a) {
             a.push(Answer::file(writeSourceProject(d.dir, "broken.qvproj", 320, 200, QByteArray("not an image"))));
             command(d.w(), "&File", "Open &Project...")->trigger();
         },
         false},
        {"a 320 x 200 project",
         [](Document& d, ScriptedAnswerer& a) {
             a.push(Answer::file(writeSourceProject(d.dir, "small.qvproj", 320, 200, mwtest::xisfBytes(320, 200, 3))));
             command(d.w(), "&File", "Open &Project...")->trigger();
         },
         true},
        {"a 300 x 500 image",
         [](Document& d, ScriptedAnswerer& a) {
             a.push(Answer::file(mwtest::writePng(d.dir, "tall.png", 300, 500)));
             command(d.w(), "&File", "&Open Image...")->trigger();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        LiveViewWindow* live = recordTwo(d.w());
        {
            // Cancel keeps the recording and the document.
            ScriptedAnswerer answers;
            answers.push(Answer::chose(kCancel));
            c.run(d, answers);
            const QVector<Dialogs::Request> asked = questionsAsked(answers);
            ASSERT_EQ(asked.size(), 1);
            EXPECT_TRUE(asked[0].informativeText.contains(
                QStringLiteral("2 framings recorded in the Live View, not sent to the flyby path")))
                << asked[0].informativeText.toStdString();
            EXPECT_EQ(live->recordedFramings().size(), 2u);
            EXPECT_EQ(d.w().sourcePixels().width, 240);
        }
        {
            ScriptedAnswerer answers;
            answers.push(Answer::chose(kDiscard));
            c.run(d, answers);
        }
        EXPECT_EQ(d.w().hasImage(), c.image);
        EXPECT_TRUE(live->recordedFramings().empty()) << "the recording went with its document";
        EXPECT_TRUE(live->recordedPoses().empty());

        // A recording of the old image's pixels is refused on this document.
        const QString script = d.w().flybyScriptText();
        ScriptedAnswerer answers;
        // The point x = 600 lies outside both new images, which are 320 and 300 wide, so the
        // framings must be refused there. In the 300 x 500 image y = 400 would fit, so it is x
        // that decides. Without an image the refusal has another text, but in both cases the
        // script must stay as it was.
        EXPECT_FALSE(d.w().sendLiveFramings({framingAt(600, 400), framingAt(610, 400)}, 20));
        EXPECT_EQ(d.w().flybyScriptText(), script);
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Send to flyby path"));
        EXPECT_TRUE(answers.asked()[0].text.startsWith(c.image ? QStringLiteral("The recorded framings lie outside")
                                                               : QStringLiteral("Open an image first")))
            << answers.asked()[0].text.toStdString();
    }
}

TEST(UnappliedRecording, ApplySendsItBeforeTheDocumentChanges) {
    Document d;
    LiveViewWindow* live = recordTwo(d.w());
    ScriptedAnswerer answers;
    answers.push(Answer::chose(kApply));
    // Sending the framings asks for leave to replace the path, and that comes between the
    // unapplied-work question and the save question. The sent path is itself an unsaved change,
    // which is why the save question follows on a document that had none.
    answers.push(Answer::pressed(QMessageBox::Yes));  // replace the flyby path
    answers.push(Answer::chose(2));                   // the save question: Cancel
    command(d.w(), "&File", "&New")->trigger();
    EXPECT_TRUE(saveQuestionAsked(answers));
    EXPECT_NE(d.w().flybyScriptText(), QString::fromLatin1(kPathScript)) << "the framings became the path";
    // Sending marks the framings as sent but does not remove them: the unsent count drops from 2
    // to 0 while both stay recorded. They are cleared only when the document really goes, as the
    // second New shows.
    EXPECT_EQ(live->unsentCount(LiveViewWindow::ParallaxFlyby), 0);
    EXPECT_EQ(live->recordedFramings().size(), 2u) << "New was cancelled at the save question";

    // Sent, the recording asks nothing more, and the new document clears it.
    ScriptedAnswerer again;
    again.push(Answer::chose(1));  // the save question: Discard
    command(d.w(), "&File", "&New")->trigger();
    EXPECT_TRUE(questionsAsked(again).isEmpty());
    EXPECT_FALSE(d.w().hasImage());
    EXPECT_TRUE(live->recordedFramings().empty());
}

}  // namespace
