/*
 * Turns edits of a flyby script into undo steps and passes the new script on through
 * applyRequested. An edit enters at propagateEdit, which emits the script and starts the timer;
 * when that fires, commit compares the editor's state with last_ and pushes the pair as one step.
 * Undo and redo put a state back through restoreFn_, whose script reading is expected to run
 * between beginLoading and endLoading. While kept_ is set, snapshot reports the text as read
 * instead of the editor's script.
 */
#include "editors/flyby_history.h"

#include "app/dialogs.h"

#include <utility>

FlybyHistory::FlybyHistory(SnapshotFn snapshot, RestoreFn restore, QWidget* dialogParent, QObject* parent)
    : QObject(parent), snapshotFn_(std::move(snapshot)), restoreFn_(std::move(restore)), dialogParent_(dialogParent) {
    stack_.setMaxSteps(kMaxSteps);
    stack_.setMaxBytes(kMaxBytes);
    timer_.setSingleShot(true);
    timer_.setInterval(kCommitDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { commit(QString()); });
}

void FlybyHistory::beginLoading() { loading_ = true; }

void FlybyHistory::endLoading(const QString& text, bool fromText, const FlybyReadReport& report) {
    loading_ = false;
    if (report.guarded())
        kept_ = KeptText{text,
                         fromText,
                         !report.flightError.isEmpty(),
                         flybyReadNote(report),
                         flybyReadDetails(report, 8),
                         !report.unheld.empty(),
                         !report.unplaced.empty()};
    else
        kept_.reset();
    // Applying a step or refusing an edit also reads a script, and clearing the stack then would
    // lose the steps around it.
    if (!stack_.isApplying() && !reloading_) stack_.clear();
    timer_.stop();
    // Taken after kept_ is settled, because snapshot puts the kept text in place of the editor's
    // script.
    last_ = snapshot();
}

FlybyEditorSnapshot FlybyHistory::snapshot() const {
    FlybyEditorSnapshot s = snapshotFn_ ? snapshotFn_() : FlybyEditorSnapshot{};
    if (kept_) s.script = kept_->text;
    return s;
}

bool FlybyHistory::confirmReplace() const {
    const QString text = kept_->flightFailed
                             ? QStringLiteral("This 3D flight did not parse, so the editor shows a default flight.")
                         : kept_->values && kept_->lines
                             ? QStringLiteral("This script holds values and lines the path editor cannot keep.")
                         : kept_->lines ? QStringLiteral("This script holds lines the path editor cannot keep.")
                                        : QStringLiteral("This script holds values the path editor cannot keep.");
    // The first finding, then (when there are more) each of them by line.
    QString findings = kept_->note + QStringLiteral(".");
    if (!kept_->flightFailed && kept_->details.contains(QLatin1Char('\n')))
        findings += QStringLiteral("\n\n") + kept_->details;
    const QString info =
        findings + QStringLiteral("\n\n") +
        (kept_->flightFailed ? QStringLiteral("Editing replaces the script with the flight shown here.")
                             : QStringLiteral("Editing writes a new script in which values are replaced by what "
                                              "the editor shows (0 for numbers) and these lines are left out.")) +
        QStringLiteral(" Cancel reloads the script as it was.");
    const QVector<Dialogs::Choice> choices = {
        {QStringLiteral("Replace script"), QMessageBox::AcceptRole, QMessageBox::NoButton},
        {QStringLiteral("Cancel"), QMessageBox::RejectRole, QMessageBox::Cancel}};
    return Dialogs::choose(dialogParent_, QMessageBox::Question, QStringLiteral("Replace the script?"), text, info,
                           choices, 1) == 0;
}

void FlybyHistory::propagateEdit() {
    if (loading_) return;
    if (kept_) {
        if (!confirmReplace()) {
            // Back to the text as read; the history keeps its steps.
            const KeptText kept = *kept_;
            // kept is a copy because the restore can run endLoading, which replaces or resets
            // kept_.
            FlybyEditorSnapshot s = snapshot();
            s.script = kept.text;
            s.fromText = kept.fromText;
            reloading_ = true;
            if (restoreFn_) restoreFn_(s);
            reloading_ = false;
            timer_.stop();
            last_ = snapshot();
            return;
        }
        // From here snapshot returns the editor's own script, while last_ still holds the text as
        // read, so undoing this first step brings that text back.
        kept_.reset();
    }
    emit applyRequested(snapshot().script, false);
    // Each edit restarts the delay: edits at 0, 300 and 600 ms make one step at 1100 ms. loading_
    // is tested again because a receiver of the signal may have begun a load.
    if (!loading_ && !stack_.isApplying()) timer_.start();
}

void FlybyHistory::commit(const QString& label) {
    if (stack_.isApplying() || loading_) return;
    timer_.stop();
    const FlybyEditorSnapshot s = snapshot();
    // An edit taken back before the delay ends leaves no step; a changed selection alone is enough
    // for one.
    if (s == last_) return;
    const FlybyEditorSnapshot old = last_;
    last_ = s;
    // Two bytes per UTF-16 unit for both scripts: 1000 and 1010 characters cost 4020.
    const qint64 cost = 2 * (qint64(old.script.size()) + qint64(s.script.size()));
    stack_.push(label.isEmpty() ? QStringLiteral("edit") : label, [this, old] { applySnapshot(old); },
                [this, s] { applySnapshot(s); }, cost);
}

void FlybyHistory::applySnapshot(const FlybyEditorSnapshot& snap) {
    if (restoreFn_) restoreFn_(snap);
    // Read back rather than copied from snap, so that the next commit compares with what the
    // editor reports after the restore.
    last_ = snapshot();
    emit applyRequested(last_.script, false);
}

void FlybyHistory::undo() {
    commit(QString());
    stack_.undo();
}

void FlybyHistory::redo() {
    commit(QString());
    stack_.redo();
}

QString FlybyHistory::undoTooltip(int steps) {
    if (steps <= 0) return QStringLiteral("<html>Undo (Ctrl+Z). Nothing to undo yet.</html>");
    return QStringLiteral("<html>Undo the last change to the path (Ctrl+Z). %1 step%2 available.</html>")
        .arg(steps)
        .arg(steps == 1 ? QString() : QStringLiteral("s"));
}

QString FlybyHistory::redoTooltip(int steps) {
    if (steps <= 0) return QStringLiteral("<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>");
    return QStringLiteral("<html>Redo the change just undone (Ctrl+Shift+Z). %1 step%2 available.</html>")
        .arg(steps)
        .arg(steps == 1 ? QString() : QStringLiteral("s"));
}
