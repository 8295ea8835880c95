// The Flyby Script Editor as a user meets it: typing into the code editor
// with validation at each keystroke, the gutter and current-line band, the
// highlighter's rules and theme switch, Load and Save through the dialog
// seam (byte-order mark, CR LF, refused files, failed writes), Apply, Play,
// Switch and Close, and a hostile camera-code loop that must not stall it.
#include "editors/script_editor.h"

#include "animation/flight_path.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "editors/code_edit.h"
#include "editors/flyby_highlighter.h"
#include "editors/flyby_script_file.h"
#include "tests/app/app_test_support.h"
#include "tests/files/named_file_cases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Finds a button by its exact visible text and gives null when there is none. The tests use the
// result directly, so a changed label has to be changed here too.
QPushButton* button(ScriptEditor& w, const QString& text) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The ASSERT macros need a function that returns void. A failure leaves this helper but not the
// test that called it.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty. The callers compare with text that is not empty, so
// a missing file fails their check.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString status(const ScriptEditor& w) { return w.statusLabel()->text(); }

// Every test starts with cleared settings and theme mode 1. The theme manager is one shared
// instance, so the mode is put back afterwards too; otherwise a test that ends in mode 2 would
// colour the next user of it.
struct Fixture : ::testing::Test {
    void SetUp() override {
        clearSettings();
        ThemeManager::instance()->setModeTransient(1);
    }
    void TearDown() override { ThemeManager::instance()->setModeTransient(1); }
};

using ScriptEditorWindow = Fixture;
using CodeEditor = Fixture;

TEST_F(ScriptEditorWindow, BuildsItsWindow) {
    ScriptEditor w;
    EXPECT_EQ(w.windowTitle(), "Flyby Script Editor");
    EXPECT_FALSE(w.isModal());
    EXPECT_TRUE(w.windowFlags() & Qt::Window);
    EXPECT_EQ(w.size(), QSize(620, 560));
    EXPECT_EQ(status(w), "-");
    EXPECT_EQ(w.statusLabel()->styleSheet(), "color:#bbb; font-size:11px;");
    EXPECT_TRUE(w.statusLabel()->wordWrap());
    // Splitting on line feeds counts the lines of the hint; the last of them is checked by its
    // text below.
    EXPECT_EQ(w.codeEdit()->placeholderText().split('\n').size(), 6);
    EXPECT_TRUE(w.codeEdit()->placeholderText().endsWith("# Empty = the built-in push-in loop."));
    QStringList texts;
    for (QPushButton* b : w.findChildren<QPushButton*>()) texts << b->text();
    // The comparison covers the order as well as the labels, so adding or moving a button means
    // changing this list.
    EXPECT_EQ(texts, (QStringList{"Validate", "Load...", "Save...", "Apply", "Play", "Switch to flyby", "Close"}));
    EXPECT_EQ(button(w, "Switch to flyby")->toolTip(),
              "Switch to the graphic flyby editor (the same script, edited as a path).");
    EXPECT_EQ(w.codeEdit()->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(ScriptEditorWindow, TypingValidatesAtEveryKeystroke) {
    ScriptEditor w;
    w.show();
    w.codeEdit()->setFocus();
    // Sends one key event per character, so the text passes through every half-typed state before
    // the status is read.
    QTest::keyClicks(w.codeEdit(), "moveto 100 100 48");
    EXPECT_EQ(status(w), "Open an image to validate against its size.");
    // A new image size validates the text again without an edit. The move takes 48 frames: 48 / 24
    // = 2.0 s here, and 48 / 48 = 1.0 s at the next rate.
    w.setImageSize(400, 300, 0);  // fps 0 counts as 24
    EXPECT_TRUE(status(w).startsWith("Valid: ")) << status(w).toStdString();
    EXPECT_TRUE(status(w).endsWith(" (~2.0 s).")) << status(w).toStdString();
    w.setImageSize(400, 300, 48);
    EXPECT_TRUE(status(w).endsWith(" (~1.0 s).")) << status(w).toStdString();
    QTest::keyClick(w.codeEdit(), Qt::Key_Return);
    QTest::keyClicks(w.codeEdit(), "frobnicate");
    // The return key put the unknown word on its own line, and the message counts lines from 1.
    EXPECT_TRUE(status(w).startsWith("Line 2: ")) << status(w).toStdString();
    QTest::keyClick(w.codeEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.codeEdit(), Qt::Key_Delete);
    EXPECT_EQ(status(w), "Empty - the built-in push-in loop will play.");
    // Blanks and line breaks alone still count as an empty script.
    QTest::keyClicks(w.codeEdit(), "   ");
    QTest::keyClick(w.codeEdit(), Qt::Key_Return);
    EXPECT_EQ(status(w), "Empty - the built-in push-in loop will play.");
    // A size of 0 by 0 brings back the state without an image. Its message comes before any
    // complaint about the words, so even nonsense does not get a line number.
    w.setImageSize(0, 0, 24);
    QTest::keyClicks(w.codeEdit(), "no such words");
    EXPECT_EQ(status(w), "Open an image to validate against its size.");
}

TEST_F(ScriptEditorWindow, ThreeDFlightsValidateWithoutAnImage) {
    // The script is produced by the flight writer from a path with one waypoint. No image size is
    // ever set in this test, so the valid status cannot depend on one.
    qve::FlightPath f;
    qve::FlightWaypoint wp;
    wp.posZ = -0.5;
    wp.lookZ = 0.5;
    wp.frames = 24;
    f.waypoints.push_back(wp);
    ScriptEditor w;
    w.setScript(QString::fromStdString(qve::writeFlightPath(f)));
    EXPECT_TRUE(status(w).startsWith("Valid 3D flight: ")) << status(w).toStdString();
    // This waypoint gives a position and nothing else. The flight is still recognised as 3D, but
    // the status no longer starts with the word Valid.
    w.setScript("path_start version=1 mode=3d\npath_begin\n  waypoint pos=0,0,-1\npath_end\n");
    EXPECT_TRUE(status(w).startsWith("3D flight - ")) << status(w).toStdString();
}

TEST_F(ScriptEditorWindow, AHostileCameraLoopLeavesTheEditorResponsive) {
    qve::FlightPath f;
    // Two thousand million rounds, each with an update, would hold the test up for very long if
    // they were all run. Getting to the status check at all is the main proof here; the message
    // also names a line of the code.
    f.regionA = "repeat 2000000000\nfov 40\nupdate\nend";
    ScriptEditor w;
    w.show();
    w.setScript(QString::fromStdString(qve::writeFlightPath(f)));
    EXPECT_TRUE(status(w).startsWith("3D flight, free-form code - line ")) << status(w).toStdString();
    // Each keystroke runs the code again and comes back.
    w.codeEdit()->moveCursor(QTextCursor::End);
    for (int i = 0; i < 3; ++i) QTest::keyClick(w.codeEdit(), Qt::Key_Return);
    EXPECT_TRUE(status(w).startsWith("3D flight, free-form code - ")) << status(w).toStdString();
    // The three typed line breaks are in the text, so the keys were handled and not swallowed
    // while the code was run.
    EXPECT_TRUE(w.script().endsWith("\n\n\n"));
}

// Setting the text that is already there must do nothing, since replacing a document's text resets
// the cursor and clears its undo history.
TEST_F(ScriptEditorWindow, SetScriptKeepsTheCursorOfAnIdenticalText) {
    ScriptEditor w;
    w.setScript("moveto 1 2 3\nzoomto 2 10");
    QTextCursor c = w.codeEdit()->textCursor();
    c.setPosition(5);
    w.codeEdit()->setTextCursor(c);
    // Typing a character and deleting it leaves the same text with the cursor back at 5, but now
    // there is something to undo.
    QTest::keyClicks(w.codeEdit(), "x");
    QTest::keyClick(w.codeEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(w.codeEdit()->document()->isUndoAvailable());
    w.setScript("moveto 1 2 3\nzoomto 2 10");
    EXPECT_EQ(w.codeEdit()->textCursor().position(), 5);
    EXPECT_TRUE(w.codeEdit()->document()->isUndoAvailable());
    // A different text does replace the document, and the undo history goes with the old one.
    w.setScript("zoomto 3 10");
    EXPECT_EQ(w.script(), "zoomto 3 10");
    EXPECT_FALSE(w.codeEdit()->document()->isUndoAvailable());
}

TEST_F(ScriptEditorWindow, ApplyPlaySwitchAndClose) {
    ScriptEditor w;
    w.show();
    // The signal carries the script text and a flag for playing: false from Apply, true from Play.
    QSignalSpy apply(&w, &ScriptEditor::applyRequested);
    QSignalSpy toFlyby(&w, &ScriptEditor::switchToFlybyRequested);
    w.setScript("frobnicate");  // neither validates first
    QTest::mouseClick(button(w, "Apply"), Qt::LeftButton);
    QTest::mouseClick(button(w, "Play"), Qt::LeftButton);
    ASSERT_EQ(apply.size(), 2);
    EXPECT_EQ(apply[0][0].toString(), "frobnicate");
    EXPECT_FALSE(apply[0][1].toBool());
    EXPECT_TRUE(apply[1][1].toBool());
    QTest::mouseClick(button(w, "Switch to flyby"), Qt::LeftButton);
    EXPECT_EQ(toFlyby.size(), 1);
    QTest::mouseClick(button(w, "Close"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
}

// Text typed and not applied leaves the window only by the user's choice:
// each way of closing asks, and a reopening keeps it.
// The editor shown on the document's "zoomto 2 10", with a line typed
// after it and not applied.
void typeOverTheDocumentScript(ScriptEditor& w) {
    // The closing line feed leaves an empty second line, so the text typed at the end becomes a
    // line of its own. What is set here counts as the document's script; what is typed after it is
    // the unapplied part.
    w.setScript("zoomto 2 10\n");
    w.show();
    w.codeEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.codeEdit(), "zoomto 3 10");
}

// Runs three ways of closing against three answers, nine windows in all, so that no way out skips
// the question.
TEST_F(ScriptEditorWindow, ClosingWithUnappliedTextAsks) {
    const struct {
        const char* how;
        std::function<void(ScriptEditor&)> close;
    } ways[] = {
        {"Close", [](ScriptEditor& w) { QTest::mouseClick(button(w, "Close"), Qt::LeftButton); }},
        {"title bar", [](ScriptEditor& w) { w.close(); }},
        {"Escape", [](ScriptEditor& w) { QTest::keyClick(w.codeEdit(), Qt::Key_Escape); }},
    };
    for (const auto& way : ways) {
        // The number is the index of the chosen answer. Cancel keeps window and text, Discard
        // closes and goes back to the document's script, Apply sends the whole text once and
        // closes.
        for (const int choice : {2, 1, 0}) {  // Cancel, Discard, Apply
            SCOPED_TRACE(std::string(way.how) + " / answer " + std::to_string(choice));
            ScriptEditor w;
            QSignalSpy apply(&w, &ScriptEditor::applyRequested);
            typeOverTheDocumentScript(w);
            ASSERT_TRUE(w.hasUnappliedText());
            Dialogs::ScriptedAnswerer answers;
            // The answer is queued before closing because the question is asked and answered
            // inside that call.
            answers.push(Dialogs::Answer::chose(choice));
            way.close(w);
            ASSERT_EQ(answers.asked().size(), 1);
            EXPECT_EQ(answers.asked()[0].text, QStringLiteral("The script text has changes that are not applied."));
            EXPECT_EQ(w.isVisible(), choice == 2);
            // Discard alone changes the text. After Apply the window is hidden but still holds
            // both lines.
            EXPECT_EQ(w.script(), choice == 1 ? QStringLiteral("zoomto 2 10\n") : QStringLiteral("zoomto 2 10\nzoomto 3 10"));
            ASSERT_EQ(apply.size(), choice == 0 ? 1 : 0);
            if (choice == 0) EXPECT_EQ(apply[0][0].toString(), QStringLiteral("zoomto 2 10\nzoomto 3 10"));
        }
    }
    // Nothing typed: closing asks nothing.
    ScriptEditor w;
    // Text given by setScript is not typed text, so there is nothing to lose.
    w.setScript("zoomto 2 10\n");
    w.show();
    // No answer is queued, but the object would still record a question, so an empty list shows
    // that none was asked.
    Dialogs::ScriptedAnswerer none;
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(none.asked().isEmpty());
}

// The editor's own Load over typed text that is not applied asks the same
// question; Cancel keeps the typed text and its undo.
TEST_F(ScriptEditorWindow, LoadingAFileOverUnappliedTextAsks) {
    // The folder and what is in it are removed when this object goes out of scope.
    QTemporaryDir dir;
    const QString file = dir.filePath("loaded.qvsc");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("zoomto 5 10\n");
    }
    for (const int choice : {2, 1, 0}) {  // Cancel, Discard, Apply
        SCOPED_TRACE(choice);
        ScriptEditor w;
        QSignalSpy apply(&w, &ScriptEditor::applyRequested);
        typeOverTheDocumentScript(w);
        Dialogs::ScriptedAnswerer answers;
        // Answers are used in the order they are pushed: the file dialog comes first, then the
        // question about the typed text.
        answers.push(Dialogs::Answer::file(file));
        answers.push(Dialogs::Answer::chose(choice));
        QTest::mouseClick(button(w, "Load..."), Qt::LeftButton);
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_EQ(answers.asked()[1].text, QStringLiteral("The script text has changes that are not applied."));
        // Apply and Discard both end with the loaded file. The difference is that Apply first
        // sends the typed text out, which the signal count below shows.
        EXPECT_EQ(w.script(), choice == 2 ? QStringLiteral("zoomto 2 10\nzoomto 3 10") : QStringLiteral("zoomto 5 10\n"));
        EXPECT_EQ(apply.size(), choice == 0 ? 1 : 0);
        if (choice == 2) {
            EXPECT_TRUE(w.codeEdit()->document()->isUndoAvailable());
        }
    }
}

// showDocumentScript offers the document's text without overwriting what the user typed. The
// offered text is still remembered, as the discard at the end shows.
TEST_F(ScriptEditorWindow, TheDocumentScriptGivesWayToTypedText) {
    ScriptEditor w;
    w.showDocumentScript("zoomto 2 10");
    EXPECT_EQ(w.script(), "zoomto 2 10") << "nothing typed: the document's script is shown";
    w.codeEdit()->moveCursor(QTextCursor::End);
    // The typed digit turns "zoomto 2 10" into "zoomto 2 100", which is now unapplied text.
    QTest::keyClicks(w.codeEdit(), "0");
    w.showDocumentScript("zoomto 4 10");
    EXPECT_EQ(w.script(), "zoomto 2 100") << "typed text stays, with its undo";
    EXPECT_TRUE(w.codeEdit()->document()->isUndoAvailable());
    EXPECT_TRUE(w.hasUnappliedText());
    // The result is the second script, "zoomto 4 10", although it was never on screen. Going back
    // to the first one would show a script the document no longer has.
    w.discardUnappliedText();
    EXPECT_EQ(w.script(), "zoomto 4 10") << "discarding goes back to the document's script of now";
    EXPECT_FALSE(w.hasUnappliedText());
}

TEST_F(ScriptEditorWindow, LoadDropsTheByteOrderMarkAndReadsCrLfAsLf) {
    QTemporaryDir dir;
    const QString crlf = dir.filePath("crlf.qvsc"), lf = dir.filePath("lf.qvsc");
    // Both files hold the same script. This one starts with the three bytes of the UTF-8
    // byte-order mark and ends its lines with CR LF; the accented letter, two bytes in UTF-8,
    // checks the decoding.
    writeBytes(crlf, "\xEF\xBB\xBFmoveto 10 20 30\r\n# caf\xC3\xA9\r\nzoomto 2 10\r\n");
    writeBytes(lf, "moveto 10 20 30\n# caf\xC3\xA9\nzoomto 2 10\n");
    ScriptEditor w;
    w.setImageSize(400, 300, 24);
    QSignalSpy used(&w, &ScriptEditor::fileUsed);
    QSignalSpy apply(&w, &ScriptEditor::applyRequested);
    Dialogs::ScriptedAnswerer answers;
    // The plain file is loaded first, so it is the current file when the second dialog opens and
    // its suggested path can be checked.
    answers.push(Dialogs::Answer::file(lf));
    answers.push(Dialogs::Answer::file(crlf));
    w.onLoad();
    const QString fromLf = w.script();
    w.onLoad();
    // Equal texts mean that neither the mark nor a carriage return reached the editor.
    EXPECT_EQ(w.script(), fromLf);
    EXPECT_EQ(w.script(), QString::fromUtf8("moveto 10 20 30\n# caf\xC3\xA9\nzoomto 2 10\n"));
    EXPECT_TRUE(status(w).startsWith("Valid: ")) << status(w).toStdString();
    ASSERT_EQ(used.size(), 2);
    EXPECT_EQ(used[1][0].toString(), crlf);
    EXPECT_EQ(w.currentFile(), crlf);
    // Loading fills the editor but does not apply; that stays a separate step for the user.
    EXPECT_TRUE(apply.isEmpty());
    ASSERT_EQ(answers.asked().size(), 2);
    const Dialogs::Request& q = answers.asked()[1];
    EXPECT_EQ(q.kind, Dialogs::Kind::OpenFile);
    EXPECT_EQ(q.title, "Load Flyby Script");
    EXPECT_EQ(q.filter, "Quarvel script (*.qvsc);;Flyby script (*.txt *.flyby);;All files (*)");
    EXPECT_EQ(q.directory, lf);  // the current file is the suggestion
    // The path of the last load is also kept in the settings, where the next dialog's start path
    // comes from.
    EXPECT_EQ(dialogStartPath("lastScriptPath", QString(), 0), crlf);
    // Cancel changes nothing.
    w.onLoad();
    // No answer was queued for this third Load, so it ends like a cancelled dialog: no further
    // signal and the same text.
    EXPECT_EQ(used.size(), 2);
    EXPECT_EQ(w.script(), fromLf);
}

TEST_F(ScriptEditorWindow, LoadRefusesWhatCannotBeAScript) {
    QTemporaryDir dir;
    const QString nul = dir.filePath("nul.qvsc"), big = dir.filePath("big.qvsc"),
                  missing = dir.filePath("missing.qvsc");
    // The length is given because the zero byte would end a plain C string early: 13 bytes up to
    // the first line feed, the zero byte and one more line feed make 15.
    writeBytes(nul, QByteArray("moveto 1 2 3\n\0\n", 15));
    // One byte over the bound. The third path, missing, is deliberately never written.
    writeBytes(big, QByteArray(kMaxFlybyScriptBytes + 1, '#'));
    for (const QString& path : {nul, big, missing}) {
        ScriptEditor w;
        w.setScript("zoomto 2 10");
        QSignalSpy used(&w, &ScriptEditor::fileUsed);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(path));
        w.onLoad();
        // Size has a message of its own; the zero byte and the missing file share the general one.
        EXPECT_EQ(status(w), path == big ? path + " is larger than 4 MiB, the most a flyby script can hold."
                                         : "Could not read: " + path);
        // A refused file leaves no trace: the old text stays, no use of a file is signalled and no
        // current file is set.
        EXPECT_EQ(w.script(), "zoomto 2 10");
        EXPECT_TRUE(used.isEmpty());
        EXPECT_TRUE(w.currentFile().isEmpty());
    }
    // Exactly at the bound still reads.
    writeBytes(big, QByteArray(kMaxFlybyScriptBytes, '#'));
    QString text;
    // The bound is inclusive. The reader is called directly here, without the window.
    EXPECT_TRUE(readFlybyScriptFile(big, text));
}

// The reader of script files and the window's Load, given a name that is no
// script file: each ends at once and says why.
TEST_F(ScriptEditorWindow, LoadTakesByNameOnlyARegularFileWithinTheBound) {
    // Each entry takes a path and returns the message the user would get, so the shared cases can
    // be run the same way against the bare reader and the window.
    const namedfiletest::Reader readers[] = {
        {"readFlybyScriptFile", kFlybyScriptKind, ".qvsc",
         [](const QString& path) {
             // The text read is ignored; the error string is what the shared cases look at.
             QString text, error;
             readFlybyScriptFile(path, text, &error);
             return error;
         }},
        {"Load", kFlybyScriptKind, ".qvsc",
         [](const QString& path) {
             ScriptEditor w;
             w.setScript("zoomto 2 10");
             Dialogs::ScriptedAnswerer answers;
             answers.push(Dialogs::Answer::file(path));
             w.onLoad();
             // Checked for each path the cases try: a refused name must not disturb the script on
             // screen.
             EXPECT_EQ(w.script(), "zoomto 2 10");
             return status(w);
         }},
    };
    for (const auto& reader : readers) namedfiletest::expectEveryCase(reader);
}

TEST_F(ScriptEditorWindow, SaveWritesLineFeedsAndAddsTheSuffix) {
    QTemporaryDir dir;
    struct Case {
        QString chosen;
        QString written;
    };
    // A bare name gets the suffix .qvsc. A name that already has a suffix is used as it stands,
    // even when it is another one, such as .txt.
    const Case cases[] = {{dir.filePath("plain"), dir.filePath("plain.qvsc")},
                          {dir.filePath("notes.txt"), dir.filePath("notes.txt")},
                          {dir.filePath("again.qvsc"), dir.filePath("again.qvsc")}};
    for (const Case& c : cases) {
        ScriptEditor w;
        // The input mixes CR LF and LF. The bytes compared below have line feeds alone, UTF-8
        // letters and no line feed added at the end.
        w.setScript(QString::fromUtf8("moveto 1 2 3\r\n# \xC3\xA9t\xC3\xA9\nzoomto 2 10"));
        QSignalSpy used(&w, &ScriptEditor::fileUsed);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(c.chosen));
        w.onSave();
        EXPECT_EQ(status(w), "Saved to " + c.written);
        EXPECT_EQ(readBytes(c.written), QByteArray("moveto 1 2 3\n# \xC3\xA9t\xC3\xA9\nzoomto 2 10"));
        ASSERT_EQ(used.size(), 1);
        // The signal and the current file both give the name really written, not the one chosen in
        // the dialog.
        EXPECT_EQ(used[0][0].toString(), c.written);
        EXPECT_EQ(w.currentFile(), c.written);
        EXPECT_EQ(answers.asked()[0].title, "Save Flyby Script");
        EXPECT_EQ(answers.asked()[0].kind, Dialogs::Kind::SaveFile);
    }
    // The suffix replaces the bare name; no second file is left under it.
    EXPECT_FALSE(QFile::exists(dir.filePath("plain")));
}

TEST_F(ScriptEditorWindow, AFailedSaveSaysSoAndLeavesTheOldFile) {
    QTemporaryDir dir;
    // Two targets that cannot be written: a path below something that is a file and not a folder,
    // and a name already taken by a folder. Both end in .qvsc, so the message shows the path
    // unchanged.
    writeBytes(dir.filePath("afile"), "not a folder");
    QDir().mkpath(dir.filePath("taken.qvsc"));
    const QString underFile = dir.filePath("afile/script.qvsc"), onFolder = dir.filePath("taken.qvsc");
    for (const QString& path : {underFile, onFolder}) {
        ScriptEditor w;
        w.setScript("zoomto 2 10");
        QSignalSpy used(&w, &ScriptEditor::fileUsed);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(path));
        w.onSave();
        EXPECT_EQ(status(w), "Could not write: " + path);
        // A failed save must not make the path current, or later dialogs would suggest a file that
        // was never written.
        EXPECT_TRUE(used.isEmpty());
        EXPECT_TRUE(w.currentFile().isEmpty());
    }
    // What stood at the two places before is still there: the file with its bytes, the folder as a
    // folder.
    EXPECT_EQ(readBytes(dir.filePath("afile")), "not a folder");
    EXPECT_TRUE(QFileInfo(onFolder).isDir());
}

TEST_F(CodeEditor, TheGutterWidensAtTheTenthLine) {
    ScriptEditor w;
    w.show();
    CodeEdit* e = w.codeEdit();
    // The gutter is measured in widths of one digit plus 12 pixels. With a digit of 7 pixels that
    // is 19 for nine lines and 26 for ten.
    const int digit = e->fontMetrics().horizontalAdvance(QLatin1Char('9'));
    w.setScript("1\n2\n3\n4\n5\n6\n7\n8\n9");
    EXPECT_EQ(e->gutterWidth(), digit + 12);
    // Taken before the tenth line exists, so the shift of the text can be compared with exactly
    // one digit.
    const int textLeft = e->viewport()->x();
    e->moveCursor(QTextCursor::End);
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(e->blockCount(), 10);
    EXPECT_EQ(e->gutterWidth(), 2 * digit + 12);
    EXPECT_EQ(e->viewport()->x(), textLeft + digit);  // the text moves over
    EXPECT_EQ(e->gutter()->width(), 2 * digit + 12);
    EXPECT_EQ(e->gutter()->sizeHint().width(), 2 * digit + 12);
    // The strip's fill follows the theme; the numbers are drawn in it.
    struct Theme {
        int mode;
        QColor fill, digits;
    };
    for (const Theme& t : {Theme{1, QColor(216, 220, 226), QColor(110, 115, 125)},
                           Theme{2, QColor(48, 51, 57), QColor(130, 135, 145)}}) {
        // The editor stays open across the switch; each grab paints the strip afresh in the mode
        // just set.
        ThemeManager::instance()->setModeTransient(t.mode);
        const QImage strip = e->gutter()->grab().toImage();
        EXPECT_EQ(QColor(strip.pixel(1, strip.height() - 2)), t.fill) << t.mode;
        // Every pixel that differs from the fill counts as ink, soft glyph edges included. The
        // scan covers ten line heights and stops at the strip's bottom if that comes first.
        int inked = 0;
        for (int y = 0; y < e->fontMetrics().height() * 10 && y < strip.height(); ++y)
            for (int x = 0; x < strip.width(); ++x)
                if (QColor(strip.pixel(x, y)) != t.fill) ++inked;
        EXPECT_GT(inked, 20) << t.mode;
    }
}

TEST_F(CodeEditor, TheCurrentLineIsBandedUnlessReadOnly) {
    ScriptEditor w;
    CodeEdit* e = w.codeEdit();
    w.setScript("a\nb");
    e->moveCursor(QTextCursor::End);
    // The band is an extra selection of the editor. The one entry is asserted before it is read by
    // index.
    ASSERT_EQ(e->extraSelections().size(), 1);
    EXPECT_EQ(e->extraSelections()[0].format.background().color(), QColor(232, 237, 244));
    EXPECT_TRUE(e->extraSelections()[0].format.property(QTextFormat::FullWidthSelection).toBool());
    // With the full-width property Qt paints the whole line of the cursor, so the cursor itself
    // needs no selected text.
    EXPECT_FALSE(e->extraSelections()[0].cursor.hasSelection());
    ThemeManager::instance()->setModeTransient(2);
    // The cursor is moved after the theme switch, and the colour read next belongs to the band as
    // it stands after that move.
    e->moveCursor(QTextCursor::Start);
    EXPECT_EQ(e->extraSelections()[0].format.background().color(), QColor(51, 54, 61));
    e->setReadOnly(true);
    // Another move, now in read-only mode, leaves no band at all.
    e->moveCursor(QTextCursor::End);
    EXPECT_TRUE(e->extraSelections().isEmpty());
}

// The format the highlighter gave a character, and its colour.
QTextCharFormat formatAt(QTextDocument* doc, int line, int column) {
    // A syntax highlighter keeps its formats in the layout of each block and not in the document's
    // characters, so they are read from there. Lines and columns count from 0, a range excludes
    // its end, and a character without a range gives an empty format.
    const QTextBlock b = doc->findBlockByNumber(line);
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (column >= r.start && column < r.start + r.length) return r.format;
    return {};
}

TEST_F(CodeEditor, HighlighterRules) {
    ScriptEditor w;
    QTextDocument* doc = w.codeEdit()->document();
    const QColor keyword(20, 90, 170), key(140, 85, 10), number(40, 110, 45), comment(105, 115, 105);
    // The words are picked to clash: zoom and hold stand both alone and before an equals sign, x2
    // mixes a letter and a digit, and a number and a keyword sit inside a comment.
    w.setScript("  waypoint x=1 zoom=2\nzoom 2 x2\nmoveto 1 2 # note 3 hold\nhold=5 writeln");
    struct Case {
        int line, column;
        QColor colour;  // invalid: no format
        bool bold, italic;
    };
    // Columns count from 0, so in the first line waypoint covers 2 to 9 and zoom starts at 15. A
    // word before an equals sign is a key even if it is also a keyword, a digit inside x2 is no
    // number, and a comment wins over all that follows the #.
    const Case cases[] = {
        {0, 2, keyword, true, false},  {0, 9, keyword, true, false},  // waypoint
        {0, 11, key, false, false},                                   // x
        {0, 13, number, false, false},                                // 1
        {0, 15, key, false, false},                                   // zoom as a key
        {1, 0, keyword, true, false},                                 // zoom as a word
        {1, 5, number, false, false},  {1, 7, QColor(), false, false}, {1, 8, QColor(), false, false},  // x2
        {2, 11, comment, false, true}, {2, 18, comment, false, true}, {2, 21, comment, false, true},
        {2, 7, number, false, false},  {3, 0, key, false, false},     {3, 7, keyword, true, false}};
    for (const Case& c : cases) {
        const QTextCharFormat f = formatAt(doc, c.line, c.column);
        if (!c.colour.isValid()) {
            // An empty format would still return some brush when asked, so the test looks for the
            // property itself.
            EXPECT_FALSE(f.hasProperty(QTextFormat::ForegroundBrush)) << c.line << ":" << c.column;
            continue;
        }
        EXPECT_EQ(f.foreground().color(), c.colour) << c.line << ":" << c.column;
        // 700 is the bold weight; comparing the two truth values also catches text that is bold
        // but should not be.
        EXPECT_EQ(f.fontWeight() == 700, c.bold) << c.line << ":" << c.column;
        EXPECT_EQ(f.fontItalic(), c.italic) << c.line << ":" << c.column;
    }
    // The loop below uses the same count, so a new keyword means changing both.
    EXPECT_EQ(FlybyHighlighter::keywords().size(), 31);
    // Each keyword is coloured as a word.
    QString words = FlybyHighlighter::keywords().join('\n');
    // One keyword on each line, so line i starts with keyword i and column 0 is enough to check
    // it.
    w.setScript(words);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(formatAt(doc, i, 0).foreground().color(), keyword) << i;

    // A theme switch recolours the open script at once.
    w.setScript("waypoint x=1 # c");
    // The text is not set again after the switch, so the new colours can come only from
    // highlighting the open document anew. Column 9 is the key x, 11 its value, and 14 lies inside
    // the comment.
    ThemeManager::instance()->setModeTransient(2);
    EXPECT_EQ(formatAt(doc, 0, 0).foreground().color(), QColor(120, 190, 255));
    EXPECT_EQ(formatAt(doc, 0, 9).foreground().color(), QColor(200, 160, 90));
    EXPECT_EQ(formatAt(doc, 0, 11).foreground().color(), QColor(180, 220, 150));
    EXPECT_EQ(formatAt(doc, 0, 14).foreground().color(), QColor(120, 130, 120));
}

TEST_F(CodeEditor, ScreenshotOfAHighlightedScript) {
    ScriptEditor w;
    // The size is set before the script and is large enough for its points, the farthest being x =
    // 2400 and y = 1500, so the status line in the picture shows a valid script.
    w.setImageSize(4000, 3000, 24);
    w.setScript(
        "path_start version=1 fps=24 x=2000 y=1500 zoom=1.000 ease=inout\n"
        "# Here we can write code that we want to be executed\n"
        "setfps 24\n"
        "path_begin\n"
        "  waypoint x=2400 y=1300 move=flyin frames=60 zoom=2.000 warp=30 ease=inout hold=0 sway_after=90\n"
        "  waypoint x=1800 y=1000 move=flyto frames=48 zoom=1.500 warp=20 ease=out hold=12\n"
        "path_end\n"
        "zoomto 1 40\n"
        "hold 24\n"
        "moveto 2000 1500 60\n"
        "# the end");
    w.show();
    // Lets the pending show and layout events run before the window is grabbed.
    QCoreApplication::processEvents();
    const QImage shot = w.grab().toImage();
    // Stops here if there is no picture, as saving an empty image could only fail.
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenshotPath("script_editor_highlighted.png")));
    EXPECT_TRUE(status(w).startsWith("Valid: ")) << status(w).toStdString();
}

} // namespace
