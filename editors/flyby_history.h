// The flyby editor's history and hand-over: whole-script snapshots as undo
// steps (50 steps, 32 MiB), a 500 ms commit timer that turns a burst of
// edits into one step, and the hand-over of every edit to the main window.
// A script the reader could not hold whole (values it reads as 0, lines
// it has no place for, a 3D flight that did not parse) stays the state as
// read: it is what the history starts from and what is handed over, until
// the first edit has asked once whether a regenerated script may replace it.
#pragma once

#include "app/undo_stack.h"
#include "editors/flyby_path_text.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

struct FlybyEditorSnapshot {
    QString script;
    int selection = 0;   // 3D: selectedCamera; 2.5D: the canvas selection
    bool fromText = false;
    bool operator==(const FlybyEditorSnapshot&) const = default;
};

class FlybyHistory : public QObject {
    Q_OBJECT
public:
    // The editor's side: its state now (its full script), and the restore
    // of a state, which reads the script through the editor's own
    // setScriptText (and so beginLoading / endLoading) and then selects.
    using SnapshotFn = std::function<FlybyEditorSnapshot()>;
    using RestoreFn = std::function<void(const FlybyEditorSnapshot&)>;

    static constexpr int kCommitDelayMs = 500;
    static constexpr int kMaxSteps = 50;
    static constexpr qint64 kMaxBytes = 33554432;

    FlybyHistory(SnapshotFn snapshot, RestoreFn restore, QWidget* dialogParent, QObject* parent = nullptr);

    // Around the reading of a script: in between, edits are neither handed
    // over nor committed. endLoading starts a fresh history unless a step
    // is being applied, and takes the base snapshot.
    void beginLoading();
    void endLoading(const QString& text, bool fromText, const FlybyReadReport& report);
    bool isLoading() const { return loading_; }

    // Hands the edit over and (re)starts the commit timer.
    void propagateEdit();
    // Pushes one step when the state differs from the last snapshot.
    void commit(const QString& label);
    // A pending edit becomes a step first.
    void undo();
    void redo();

    // The state as the history sees it: the editor's, with the text as read
    // in place of its script while that text is kept.
    FlybyEditorSnapshot snapshot() const;
    const FlybyEditorSnapshot& lastSnapshot() const { return last_; }
    // The reader's note while a text is kept, else empty.
    QString keptTextNote() const { return kept_ ? kept_->note : QString(); }

    UndoStack& stack() { return stack_; }
    // Replaces how a step's state is put back (the self-test's tests hand
    // in a broken one to see the history check fail).
    void setRestoreFunction(RestoreFn restore) { restoreFn_ = std::move(restore); }
    QTimer& commitTimer() { return timer_; }

    static QString undoTooltip(int steps);
    static QString redoTooltip(int steps);

signals:
    void applyRequested(const QString& script, bool play);

private:
    struct KeptText {
        QString text;
        bool fromText = false;
        bool flightFailed = false;
        QString note;
        QString details;   // every finding, one a line
        bool values = false;   // some values read as 0
        bool lines = false;    // some lines have no place
    };

    void applySnapshot(const FlybyEditorSnapshot& snap);
    bool confirmReplace() const;

    SnapshotFn snapshotFn_;
    RestoreFn restoreFn_;
    QWidget* dialogParent_ = nullptr;
    UndoStack stack_;
    QTimer timer_;
    FlybyEditorSnapshot last_;
    std::optional<KeptText> kept_;
    bool loading_ = false;
    bool reloading_ = false;
};
