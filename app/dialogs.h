// Every modal question the program asks the user goes through these
// functions: file and folder choosers, message boxes, the colour picker and
// text input. By default they open the Qt dialogs with the given title, text
// and buttons. A test (or a command-line check) installs an answerer that
// receives each request instead and returns the user's answer, so windows
// can be driven without a person and what they asked can be read back.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>

class QWidget;

namespace Dialogs {

enum class Kind { OpenFile, OpenFiles, SaveFile, ExistingDirectory, Message, Color, Text };

// One button of a message box with buttons of its own: a standard button
// when `standard` is set, else `text` with `role`.
struct Choice {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
};

// What a window asked. Fields that a kind does not use stay empty.
struct Request {
    Kind kind = Kind::Message;
    QString title;
    QString text;       // message text, or the label of a text input
    QString directory;  // start path of a file or folder dialog
    QString filter;     // file filter
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QColor initialColor;
    QString initialText;
    QString informativeText;
    QVector<Choice> choices;  // a message box with buttons of its own
    int defaultChoice = -1;
    QString checkBoxText;  // a message box with a check box under its text
    bool plainText = false;  // the text is shown as written, never as rich text
};

// The user's answer. A cancelled file dialog is an empty path, a cancelled
// colour dialog an invalid colour, a cancelled text input accepted false.
struct Answer {
    QStringList paths;
    QMessageBox::StandardButton button = QMessageBox::Cancel;
    QColor color;
    QString text;
    bool accepted = false;
    int choice = -1;  // the pressed Choice; -1 when the box was closed without one
    bool checked = false;  // the message box's check box as it was left

    static Answer file(const QString& path);
    static Answer files(const QStringList& list);
    static Answer pressed(QMessageBox::StandardButton b);
    static Answer colour(const QColor& c);
    static Answer typed(const QString& t);
    static Answer chose(int index);
    static Answer cancel();
};

class Answerer {
public:
    virtual ~Answerer() = default;
    virtual Answer answer(const Request& request) = 0;
};

// Installs an answerer for the whole process (null restores the real
// dialogs); returns the previous one.
Answerer* setAnswerer(Answerer* answerer);

// A queue of prepared answers, given out in order; an empty queue answers
// as if the user cancelled (message boxes: Cancel or the only button).
// Installs itself while it lives.
class ScriptedAnswerer : public Answerer {
public:
    ScriptedAnswerer();
    ~ScriptedAnswerer() override;
    ScriptedAnswerer(const ScriptedAnswerer&) = delete;
    ScriptedAnswerer& operator=(const ScriptedAnswerer&) = delete;

    void push(const Answer& answer) { answers_.push_back(answer); }
    const QVector<Request>& asked() const { return asked_; }
    int pending() const { return int(answers_.size()); }

    Answer answer(const Request& request) override;

private:
    std::deque<Answer> answers_;
    QVector<Request> asked_;
    Answerer* previous_ = nullptr;
};

QString getOpenFileName(QWidget* parent, const QString& title, const QString& directory = {},
                        const QString& filter = {});
QStringList getOpenFileNames(QWidget* parent, const QString& title,
                             const QString& directory = {}, const QString& filter = {});
QString getSaveFileName(QWidget* parent, const QString& title, const QString& directory = {},
                        const QString& filter = {});
QString getExistingDirectory(QWidget* parent, const QString& title,
                             const QString& directory = {});

QMessageBox::StandardButton information(
    QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(
    QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A warning whose text comes from outside the program (another program's
// output, a reason from a file): shown as plain text.
QMessageBox::StandardButton warningPlainText(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton critical(
    QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(
    QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A message box with an informative text and the given buttons; returns
// the index of the pressed one (Escape presses the Cancel or reject button
// when there is one), -1 when closed without any.
int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
           const QString& informativeText, const QVector<Choice>& choices, int defaultChoice);

// The question about work that is not part of the document yet: 0 Apply
// (the default), 1 Discard, anything else Cancel.
int chooseApplyOrDiscard(QWidget* parent, const QString& title, const QString& text, const QString& informativeText);

// choose() with a check box below the text; *checked (may be null) receives
// its state when the box closes.
int chooseWithCheckBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QString& informativeText, const QVector<Choice>& choices, int defaultChoice,
                       const QString& checkBoxText, bool* checked);
// An invalid colour when cancelled.
QColor getColor(const QColor& initial, QWidget* parent, const QString& title);

// The typed text; *ok (may be null) tells whether the user accepted.
QString getText(QWidget* parent, const QString& title, const QString& label,
                QLineEdit::EchoMode mode = QLineEdit::Normal, const QString& text = {},
                bool* ok = nullptr);

} // namespace Dialogs
