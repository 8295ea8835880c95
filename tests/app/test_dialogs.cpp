// The dialog seam: a scripted answerer receives every request with its
// title, text, buttons, start folder and filter, and gives its answers in
// order; an empty script answers as a cancelling user.
#include "app/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs the dialog functions against a scripted answerer and, at the end, against a real message
// box. Constructing a ScriptedAnswerer puts it in force without any registration call, and leaving
// its scope hands control back to the one before it. While it is in force, a dialog call records
// its request in asked() and takes the next pushed answer, so pushes must follow the order of the
// calls. Once the answers run out, calls still return, with the result of a user who cancels.
TEST(Dialogs, ScriptedAnswersComeBackInOrderAndRequestsAreRecorded) {
    Dialogs::ScriptedAnswerer script;
    script.push(Dialogs::Answer::file("/tmp/a.xisf"));
    script.push(Dialogs::Answer::files({"/tmp/1.png", "/tmp/2.png"}));
    script.push(Dialogs::Answer::file("/tmp/out.qvproj"));
    script.push(Dialogs::Answer::file("/tmp/folder"));
    script.push(Dialogs::Answer::pressed(QMessageBox::No));
    script.push(Dialogs::Answer::colour(QColor(1, 2, 3)));
    script.push(Dialogs::Answer::typed("Orion"));

    // The seven calls from here on match the seven pushes one for one. Swapping two of them would
    // hand an answer of the wrong kind to a dialog.
    EXPECT_EQ(Dialogs::getOpenFileName(nullptr, "Open image", "/data", "XISF (*.xisf)"),
              "/tmp/a.xisf");
    EXPECT_EQ(Dialogs::getOpenFileNames(nullptr, "Open frames", "/frames"),
              (QStringList{"/tmp/1.png", "/tmp/2.png"}));
    EXPECT_EQ(Dialogs::getSaveFileName(nullptr, "Save project", "/p/x.qvproj", "Projects (*.qvproj)"),
              "/tmp/out.qvproj");
    EXPECT_EQ(Dialogs::getExistingDirectory(nullptr, "Choose folder", "/start"), "/tmp/folder");
    // The scripted No differs from the default Yes, so the result shows that the script decides
    // and not the default button.
    EXPECT_EQ(Dialogs::question(nullptr, "Replace?", "Replace the pair?",
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
              QMessageBox::No);
    EXPECT_EQ(Dialogs::getColor(Qt::red, nullptr, "Accent color"), QColor(1, 2, 3));
    bool ok = false;
    EXPECT_EQ(Dialogs::getText(nullptr, "Name", "Preset name:", QLineEdit::Normal, "untitled", &ok),
              "Orion");
    EXPECT_TRUE(ok);
    // Zero pending means that every pushed answer was used up by exactly these calls.
    EXPECT_EQ(script.pending(), 0);

    const QVector<Dialogs::Request>& asked = script.asked();
    // This has to be an ASSERT: the lines below index up to asked[6], which would be out of range
    // in a shorter list.
    ASSERT_EQ(asked.size(), 7);
    EXPECT_EQ(asked[0].kind, Dialogs::Kind::OpenFile);
    EXPECT_EQ(asked[0].title, "Open image");
    EXPECT_EQ(asked[0].directory, "/data");
    EXPECT_EQ(asked[0].filter, "XISF (*.xisf)");
    EXPECT_EQ(asked[1].kind, Dialogs::Kind::OpenFiles);
    EXPECT_EQ(asked[2].kind, Dialogs::Kind::SaveFile);
    // For a save dialog the suggested path, file name included, is recorded in the directory
    // field.
    EXPECT_EQ(asked[2].directory, "/p/x.qvproj");
    EXPECT_EQ(asked[3].kind, Dialogs::Kind::ExistingDirectory);
    EXPECT_EQ(asked[3].directory, "/start");
    EXPECT_EQ(asked[4].kind, Dialogs::Kind::Message);
    EXPECT_EQ(asked[4].icon, QMessageBox::Question);
    EXPECT_EQ(asked[4].text, "Replace the pair?");
    EXPECT_EQ(asked[4].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(asked[4].defaultButton, QMessageBox::Yes);
    EXPECT_EQ(asked[5].kind, Dialogs::Kind::Color);
    EXPECT_EQ(asked[5].initialColor, QColor(Qt::red));
    EXPECT_EQ(asked[6].kind, Dialogs::Kind::Text);
    // The prompt label goes into text, the value the edit field starts with into initialText.
    EXPECT_EQ(asked[6].text, "Preset name:");
    EXPECT_EQ(asked[6].initialText, "untitled");
}

TEST(Dialogs, AnEmptyScriptAnswersAsACancellingUser) {
    Dialogs::ScriptedAnswerer script;
    EXPECT_TRUE(Dialogs::getOpenFileName(nullptr, "Open").isEmpty());
    EXPECT_TRUE(Dialogs::getOpenFileNames(nullptr, "Open").isEmpty());
    EXPECT_TRUE(Dialogs::getSaveFileName(nullptr, "Save").isEmpty());
    EXPECT_TRUE(Dialogs::getExistingDirectory(nullptr, "Folder").isEmpty());
    // Cancelling is reported by an invalid colour, not by the initial red, so callers must test
    // isValid() before using the result.
    EXPECT_FALSE(Dialogs::getColor(Qt::red, nullptr, "Colour").isValid());
    // Starting from true makes the later check meaningful: false can only appear if the call wrote
    // it.
    bool ok = true;
    EXPECT_TRUE(Dialogs::getText(nullptr, "Name", "Name:", QLineEdit::Normal, "x", &ok).isEmpty());
    EXPECT_FALSE(ok);
    struct Case { QMessageBox::StandardButtons buttons; QMessageBox::StandardButton answer; };
    // The cancelling answer depends on the buttons offered: Cancel where there is one, No for a
    // Yes and No pair, and Ok when it is the only button.
    for (const Case& c : {Case{QMessageBox::Ok, QMessageBox::Ok},
                          Case{QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
                          Case{QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                               QMessageBox::Cancel}}) {
        EXPECT_EQ(Dialogs::warning(nullptr, "t", "x", c.buttons), c.answer);
    }
    EXPECT_EQ(Dialogs::critical(nullptr, "Failed", "Disk full"), QMessageBox::Ok);
    EXPECT_EQ(script.asked().back().icon, QMessageBox::Critical);
}

TEST(Dialogs, AnswerersNestAndRestoreThePreviousOne) {
    Dialogs::ScriptedAnswerer outer;
    outer.push(Dialogs::Answer::file("/outer"));
    {
        // The inner answerer takes over while the outer one still holds an unused answer. Requests
        // made in this block must reach only the inner one, which is why outer has just one
        // request, titled b, afterwards.
        Dialogs::ScriptedAnswerer inner;
        inner.push(Dialogs::Answer::file("/inner"));
        EXPECT_EQ(Dialogs::getOpenFileName(nullptr, "a"), "/inner");
        EXPECT_EQ(inner.asked().size(), 1);
    }
    EXPECT_EQ(Dialogs::getOpenFileName(nullptr, "b"), "/outer");
    ASSERT_EQ(outer.asked().size(), 1);
    EXPECT_EQ(outer.asked()[0].title, "b");
    // The outer script is empty by now, so Ok is the fallback for a box with a single button, and
    // the request is still recorded.
    EXPECT_EQ(Dialogs::information(nullptr, "Done", "Saved."), QMessageBox::Ok);
    EXPECT_EQ(outer.asked().back().icon, QMessageBox::Information);
}

} // namespace

// Message boxes with buttons of their own: scripted and real.
TEST(Dialogs, ChoicesComeBackAsTheIndexOfThePressedButton) {
    // A choice is a text, a role and an optional standard button. The third one has no text of its
    // own and relies on the standard Cancel button; results are positions in this list, so Cancel
    // is 2.
    const QVector<Dialogs::Choice> choices = {
        {"Carry over", QMessageBox::AcceptRole, QMessageBox::NoButton},
        {"Start fresh", QMessageBox::DestructiveRole, QMessageBox::NoButton},
        {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
    };
    {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(1));
        answers.push(Dialogs::Answer::chose(7));  // no such button: closed
        EXPECT_EQ(Dialogs::choose(nullptr, QMessageBox::Question, "T", "text", "more", choices, 0), 1);
        // The scripted index 7 lies outside the three choices and gives -1. The next call finds
        // the script empty and gives -1 as well, and both requests are still recorded.
        EXPECT_EQ(Dialogs::choose(nullptr, QMessageBox::Question, "T", "text", "more", choices, 0), -1);
        EXPECT_EQ(Dialogs::choose(nullptr, QMessageBox::Question, "T", "text", "more", choices, 0), -1);
        ASSERT_EQ(answers.asked().size(), 3);
        EXPECT_EQ(answers.asked()[0].informativeText, "more");
        EXPECT_EQ(answers.asked()[0].choices.size(), 3);
        EXPECT_EQ(answers.asked()[0].defaultChoice, 0);
    }
    // The real box: its buttons carry the texts, the default is the first,
    // and Escape presses Cancel.
    struct Press {
        const char* button;  // nullptr: Escape
        int expected;
    };
    // The scripted answerer has gone out of scope, so choose() opens a real modal box from here
    // on.
    for (const Press& p : {Press{"Start fresh", 1}, Press{"Carry over", 0}, Press{nullptr, 2}}) {
        QStringList texts;
        QString defaultText, informative;
        // The timer must be set before choose(), which blocks in the box's own event loop; the
        // lambda runs inside that loop. Capturing locals by reference works because they outlive
        // the choose() call.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            informative = box->informativeText();
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            if (box->defaultButton()) defaultText = box->defaultButton()->text();
            if (!p.button) {
                // Escape ends as a press of the Cancel button, so the real box returns its index
                // 2, unlike the -1 of a scripted close.
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == p.button) b->click();
        });
        EXPECT_EQ(Dialogs::choose(nullptr, QMessageBox::Question, "Quarvel", "text", "more", choices, 0), p.expected);
        EXPECT_TRUE(texts.contains("Carry over"));
        EXPECT_TRUE(texts.contains("Start fresh"));
        EXPECT_EQ(defaultText, "Carry over");
        EXPECT_EQ(informative, "more");
    }
}
