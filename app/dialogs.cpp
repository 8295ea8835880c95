/*
 * Sends each dialog call either to the installed answerer or to a real Qt dialog. The wrappers
 * test the process-wide pointer g_answerer first; when it is set, they pack their arguments into a
 * Request and unpack the returned Answer into the type the Qt call would have given, so callers
 * need no second code path. Boxes with standard buttons share message(), those with their own
 * buttons share chooseWithCheckBox(). The parent widget and the echo mode of a text input do not
 * reach an answerer. Scripted answerers chain through the pointer they replaced, so they must be
 * destroyed in reverse order of construction.
 */
#include "app/dialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

namespace Dialogs {

namespace {

// Not owned: whoever installs an answerer keeps it alive until another pointer is set. There is no
// lock around it, so install and ask on the same thread.
Answerer* g_answerer = nullptr;

// The button a message box returns when dismissed without a choice: Qt's
// escape button logic, reduced to the buttons the callers use.
QMessageBox::StandardButton dismissButton(QMessageBox::StandardButtons buttons) {
    // The order decides: Ok | Cancel gives Cancel, because Ok comes last and counts only when no
    // refusing button is present. Yes | No gives No, since Yes is not a candidate.
    for (QMessageBox::StandardButton b :
         {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close, QMessageBox::Abort,
          QMessageBox::Ok}) {
        if (buttons.testFlag(b)) return b;
    }
    // Reached for an empty set, as in requests for files, colours, text or custom choices, which
    // leave the buttons field unset.
    return QMessageBox::NoButton;
}

Request messageRequest(QMessageBox::Icon icon, const QString& title, const QString& text) {
    Request r;
    r.kind = Kind::Message;
    r.title = title;
    r.text = text;
    r.icon = icon;
    return r;
}

QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                    const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    if (g_answerer) {
        Request r = messageRequest(icon, title, text);
        r.buttons = buttons;
        r.defaultButton = defaultButton;
        // The button is passed on without matching it against the offered ones, so an answerer has
        // to give one the caller handles.
        return g_answerer->answer(r).button;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    // With NoButton, Qt picks the default button itself.
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

Request fileRequest(Kind kind, const QString& title, const QString& directory,
                    const QString& filter) {
    Request r;
    r.kind = kind;
    r.title = title;
    r.directory = directory;
    r.filter = filter;
    return r;
}

QString firstPath(const Answer& a) {
    // Both tests count: Answer::file() with an empty path still holds one list entry but is not
    // accepted. Of several paths only the first is used.
    return a.accepted && !a.paths.isEmpty() ? a.paths.front() : QString();
}

} // namespace

Answer Answer::file(const QString& path) {
    Answer a;
    a.paths = {path};
    // An empty path means cancelled, the same convention as the Qt file dialogs.
    a.accepted = !path.isEmpty();
    return a;
}

Answer Answer::files(const QStringList& list) {
    Answer a;
    a.paths = list;
    a.accepted = !list.isEmpty();
    return a;
}

Answer Answer::pressed(QMessageBox::StandardButton b) {
    Answer a;
    a.button = b;
    // Accepted even for Cancel or No; the message functions look at the button alone.
    a.accepted = true;
    return a;
}

Answer Answer::colour(const QColor& c) {
    Answer a;
    a.color = c;
    a.accepted = c.isValid();
    return a;
}

Answer Answer::typed(const QString& t) {
    Answer a;
    a.text = t;
    // Accepted even when the text is empty, which keeps confirming a blank field distinct from
    // cancelling: getText() then sets *ok to true.
    a.accepted = true;
    return a;
}

Answer Answer::chose(int index) {
    Answer a;
    a.choice = index;
    a.accepted = index >= 0;
    return a;
}

// The member defaults already describe a refusal in each form the wrappers read: not accepted,
// choice -1, button Cancel.
Answer Answer::cancel() { return Answer(); }

int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
           const QString& informativeText, const QVector<Choice>& choices, int defaultChoice) {
    // The empty text leaves out the check box, and the null pointer means no state is reported.
    return chooseWithCheckBox(parent, icon, title, text, informativeText, choices, defaultChoice, QString(), nullptr);
}

int chooseApplyOrDiscard(QWidget* parent, const QString& title, const QString& text, const QString& informativeText) {
    // The position of each row is the value callers receive, so the order must not change. The
    // last row names a standard button, so its empty text and its role are ignored and Qt supplies
    // the label.
    const QVector<Choice> choices = {
        {QStringLiteral("Apply"), QMessageBox::AcceptRole, QMessageBox::NoButton},
        {QStringLiteral("Discard"), QMessageBox::DestructiveRole, QMessageBox::NoButton},
        {QString(), QMessageBox::RejectRole, QMessageBox::Cancel},
    };
    return choose(parent, QMessageBox::Question, title, text, informativeText, choices, 0);
}

int chooseWithCheckBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QString& informativeText, const QVector<Choice>& choices, int defaultChoice,
                       const QString& checkBoxText, bool* checked) {
    if (g_answerer) {
        Request r = messageRequest(icon, title, text);
        r.informativeText = informativeText;
        r.choices = choices;
        r.defaultChoice = defaultChoice;
        r.checkBoxText = checkBoxText;
        const Answer a = g_answerer->answer(r);
        // Written whether or not a choice was made, so the caller's variable is set on a cancelled
        // answer too.
        if (checked) *checked = a.checked;
        // An index outside the list becomes -1: with three choices, 2 is returned as it is, 3 is
        // not.
        return a.choice >= 0 && a.choice < choices.size() ? a.choice : -1;
    }
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setInformativeText(informativeText);
    // An empty text: a plain question without a check box.
    QCheckBox* checkBox = nullptr;
    if (!checkBoxText.isEmpty()) {
        checkBox = new QCheckBox(checkBoxText, &box);
        box.setCheckBox(checkBox);
    }
    QVector<QAbstractButton*> buttons;
    // Buttons are collected in the order of the choices, so an index here is an index there,
    // however the platform arranges them on screen.
    for (const Choice& c : choices) {
        buttons << (c.standard != QMessageBox::NoButton
                        ? static_cast<QAbstractButton*>(box.addButton(c.standard))
                        : static_cast<QAbstractButton*>(box.addButton(c.text, c.role)));
    }
    // An index out of range, such as -1, leaves the default button to Qt.
    if (defaultChoice >= 0 && defaultChoice < buttons.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons[defaultChoice]));
    box.exec();
    if (checked) *checked = checkBox && checkBox->isChecked();
    // The lookup compares pointers and must run while the box still owns its buttons. A box closed
    // without any of them gives -1.
    return int(buttons.indexOf(box.clickedButton()));
}

Answerer* setAnswerer(Answerer* answerer) {
    Answerer* previous = g_answerer;
    g_answerer = answerer;
    return previous;
}

// previous_ is declared last, so the queue and the log are already constructed when this object
// becomes reachable through g_answerer.
ScriptedAnswerer::ScriptedAnswerer() : previous_(setAnswerer(this)) {}

ScriptedAnswerer::~ScriptedAnswerer() { setAnswerer(previous_); }

Answer ScriptedAnswerer::answer(const Request& request) {
    // Recorded before the queue is examined, so questions without a prepared answer show up in
    // asked() as well.
    asked_.push_back(request);
    if (answers_.empty()) {
        Answer a = Answer::cancel();
        // Without this, a box offering only Ok would be answered with the default Cancel, a button
        // it does not have.
        a.button = dismissButton(request.buttons);
        return a;
    }
    // Answers are not matched to the kind of request: they must be pushed in the order the
    // questions will come.
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

QString getOpenFileName(QWidget* parent, const QString& title, const QString& directory,
                        const QString& filter) {
    if (g_answerer)
        return firstPath(g_answerer->answer(fileRequest(Kind::OpenFile, title, directory, filter)));
    return QFileDialog::getOpenFileName(parent, title, directory, filter);
}

QStringList getOpenFileNames(QWidget* parent, const QString& title, const QString& directory,
                             const QString& filter) {
    if (g_answerer) {
        const Answer a = g_answerer->answer(fileRequest(Kind::OpenFiles, title, directory, filter));
        // Paths in an answer that was not accepted are dropped, so a cancelled chooser yields an
        // empty list.
        return a.accepted ? a.paths : QStringList();
    }
    return QFileDialog::getOpenFileNames(parent, title, directory, filter);
}

QString getSaveFileName(QWidget* parent, const QString& title, const QString& directory,
                        const QString& filter) {
    if (g_answerer)
        return firstPath(g_answerer->answer(fileRequest(Kind::SaveFile, title, directory, filter)));
    return QFileDialog::getSaveFileName(parent, title, directory, filter);
}

QString getExistingDirectory(QWidget* parent, const QString& title, const QString& directory) {
    if (g_answerer)
        return firstPath(
            g_answerer->answer(fileRequest(Kind::ExistingDirectory, title, directory, {})));
    return QFileDialog::getExistingDirectory(parent, title, directory, QFileDialog::ShowDirsOnly);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return message(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
    return message(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

// Does not go through message(), because the text format has to be set on the box before it runs,
// and flagged in the request for an answerer.
QMessageBox::StandardButton warningPlainText(QWidget* parent, const QString& title, const QString& text) {
    if (g_answerer) {
        Request r = messageRequest(QMessageBox::Warning, title, text);
        r.buttons = QMessageBox::Ok;
        r.plainText = true;
        return g_answerer->answer(r).button;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // Qt's default format guesses from the content, so text that looks like markup would be
    // rendered instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    // Ok is the only button, so closing the box in another way counts as Ok too.
    return QMessageBox::Ok;
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
    return message(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
    return message(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

QColor getColor(const QColor& initial, QWidget* parent, const QString& title) {
    if (g_answerer) {
        Request r;
        r.kind = Kind::Color;
        r.title = title;
        r.initialColor = initial;
        const Answer a = g_answerer->answer(r);
        return a.accepted ? a.color : QColor();
    }
    return QColorDialog::getColor(initial, parent, title);
}

QString getText(QWidget* parent, const QString& title, const QString& label,
                QLineEdit::EchoMode mode, const QString& text, bool* ok) {
    if (g_answerer) {
        Request r;
        r.kind = Kind::Text;
        r.title = title;
        // The label travels in the text field; the prefilled value has its own field, initialText.
        r.text = label;
        r.initialText = text;
        const Answer a = g_answerer->answer(r);
        if (ok) *ok = a.accepted;
        // Text in an answer that was not accepted is discarded, so callers must use ok to tell a
        // cancel from an empty entry.
        return a.accepted ? a.text : QString();
    }
    return QInputDialog::getText(parent, title, label, mode, text, ok);
}

} // namespace Dialogs
