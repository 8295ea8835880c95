/*
 * Keeps two texts side by side: what stands in the editor and the document's script last handed
 * in, with any difference counting as unapplied. Edits travel out through applyRequested and
 * return through setScript or showDocumentScript, which alone move the document side. Closing the
 * window, and loading a file over text that is not in its file, first pass through
 * settleUnappliedText, which the user can refuse. Every change of the text rewrites the status
 * line, so file messages stand there only until the next validation.
 */
#include "editors/script_editor.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "editors/code_edit.h"
#include "editors/flyby_highlighter.h"
#include "editors/flyby_script_file.h"
#include "editors/flyby_status.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Load and save share this key, so a path used by one is remembered for the other too.
const char* const kPathKey = "lastScriptPath";
const char* const kFilter = "Quarvel script (*.qvsc);;Flyby script (*.txt *.flyby);;All files (*)";

} // namespace

ScriptEditor::ScriptEditor(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Flyby Script Editor"));
    setWindowFlags(Qt::Window);
    setModal(false);
    resize(620, 560);

    auto* layout = new QVBoxLayout(this);
    editor_ = new CodeEdit(this);
    editor_->setPlaceholderText(QStringLiteral("# Flyby camera script\n"
                                               "#   moveto: x y frames\n"
                                               "#   flyto:  x y frames away\n"
                                               "#   flyin:  x y frames zoom away\n"
                                               "#   zoomto: zoom frames\n"
                                               "# Empty = the built-in push-in loop."));
    highlighter_ = new FlybyHighlighter(editor_->document());
    layout->addWidget(editor_, 1);

    status_ = new QLabel(QStringLiteral("-"), this);
    status_->setWordWrap(true);
    status_->setStyleSheet(QStringLiteral("color:#bbb; font-size:11px;"));
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    auto button = [&](const QString& text) {
        auto* b = new QPushButton(text, this);
        // Push buttons in a QDialog are autoDefault unless told otherwise, and Enter could then
        // press one of them.
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    connect(button(QStringLiteral("Validate")), &QPushButton::clicked, this, &ScriptEditor::onValidate);
    connect(button(QStringLiteral("Load...")), &QPushButton::clicked, this, &ScriptEditor::onLoad);
    connect(button(QStringLiteral("Save...")), &QPushButton::clicked, this, &ScriptEditor::onSave);
    row->addStretch();
    connect(button(QStringLiteral("Apply")), &QPushButton::clicked, this, &ScriptEditor::onApply);
    connect(button(QStringLiteral("Play")), &QPushButton::clicked, this, &ScriptEditor::onPlay);
    QPushButton* toFlyby = button(QStringLiteral("Switch to flyby"));
    toFlyby->setToolTip(QStringLiteral("Switch to the graphic flyby editor (the same script, edited as a path)."));
    connect(toFlyby, &QPushButton::clicked, this, &ScriptEditor::switchToFlybyRequested);
    connect(button(QStringLiteral("Close")), &QPushButton::clicked, this, &ScriptEditor::reject);
    layout->addLayout(row);

    connect(editor_, &QPlainTextEdit::textChanged, this, &ScriptEditor::onValidate);
}

QString ScriptEditor::script() const { return editor_->toPlainText(); }

void ScriptEditor::setImageSize(int width, int height, int fps) {
    imageWidth_ = width;
    imageHeight_ = height;
    fps_ = fps <= 0 ? 24 : fps;
    onValidate();
}

void ScriptEditor::setScript(const QString& text) {
    // discardUnappliedText passes documentText_ itself, so text may be this very member; the
    // assignment then changes nothing.
    documentText_ = text;
    if (text != editor_->toPlainText()) editor_->setPlainText(text);
    onValidate();
}

// With unapplied text only the baseline moves: if the new document script happens to equal the
// typed text, nothing counts as unapplied any more.
void ScriptEditor::showDocumentScript(const QString& text) {
    if (hasUnappliedText()) {
        documentText_ = text;
        onValidate();
        return;
    }
    setScript(text);
}

// A plain comparison, not a modified flag: typing a letter and deleting it again leaves nothing to
// apply, while one extra space does.
bool ScriptEditor::hasUnappliedText() const { return editor_->toPlainText() != documentText_; }

void ScriptEditor::discardUnappliedText() { setScript(documentText_); }

// Returns true when the caller may go on. Choice 0 applies and 1 discards; any other answer
// changes nothing and returns false. Applying only emits the signal, so documentText_ follows when
// the receiver hands the script back.
bool ScriptEditor::settleUnappliedText() {
    if (!hasUnappliedText()) return true;
    const int chosen = Dialogs::chooseApplyOrDiscard(this, windowTitle(),
                                                     QStringLiteral("The script text has changes that are not applied."),
                                                     QStringLiteral("Apply them to the flyby path, or discard them?"));
    if (chosen == 0)
        onApply();
    else if (chosen == 1)
        discardUnappliedText();
    return chosen == 0 || chosen == 1;
}

void ScriptEditor::reject() {
    // Returning without the base call leaves the dialog open with its text untouched.
    if (!settleUnappliedText()) return;
    QDialog::reject();
}

void ScriptEditor::onValidate() {
    status_->setText(flybyScriptStatus(editor_->toPlainText(), imageWidth_, imageHeight_, fps_));
}

void ScriptEditor::onApply() { emit applyRequested(editor_->toPlainText(), false); }

void ScriptEditor::onPlay() { emit applyRequested(editor_->toPlainText(), true); }

void ScriptEditor::onLoad() {
    const QString path =
        Dialogs::getOpenFileName(this, QStringLiteral("Load Flyby Script"),
                                 dialogStartPath(QLatin1String(kPathKey), currentFile_, 0), QLatin1String(kFilter));
    if (path.isEmpty()) return;
    QString text;
    QString refusal;
    // Read before the question about unapplied text, so a file that cannot be read costs the user
    // neither an answer nor the text.
    if (!readFlybyScriptFile(path, text, &refusal)) {
        status_->setText(refusal.isEmpty() ? QStringLiteral("Could not read: ") + path : refusal);
        return;
    }
    // The file's text takes the place of typed text only once that is
    // applied or given up; text as it was loaded or saved is in its file.
    if (editor_->toPlainText() != fileText_ && !settleUnappliedText()) return;
    // Loading does not apply: documentText_ stays, so the loaded text counts as unapplied wherever
    // it differs from the document.
    editor_->setPlainText(text);
    fileText_ = text;
    currentFile_ = path;
    rememberDialogPath(QLatin1String(kPathKey), path);
    onValidate();
    emit fileUsed(path);
}

void ScriptEditor::onSave() {
    QString path =
        Dialogs::getSaveFileName(this, QStringLiteral("Save Flyby Script"),
                                 dialogStartPath(QLatin1String(kPathKey), currentFile_, 0), QLatin1String(kFilter));
    if (path.isEmpty()) return;
    // Only a name without any suffix gets one: "orbit" becomes "orbit.qvsc", while "orbit.txt" and
    // "orbit.v2" stay as they are.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".qvsc");
    if (!writeFlybyScriptFile(path, editor_->toPlainText())) {
        status_->setText(QStringLiteral("Could not write: ") + path);
        return;
    }
    // Reached only after a successful write, so a failed save leaves the remembered file and its
    // text as they were.
    currentFile_ = path;
    fileText_ = editor_->toPlainText();
    rememberDialogPath(QLatin1String(kPathKey), path);
    // Set without validating afterwards, since onValidate would overwrite this message at once.
    status_->setText(QStringLiteral("Saved to ") + path);
    emit fileUsed(path);
}
