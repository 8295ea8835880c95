// Per-window edit history: each step carries a closure that reverts the edit
// and one that applies it again, plus an estimate of the bytes it keeps
// alive. The history is bounded by a step count and a byte budget (0 or
// less: no limit); the budget never evicts the newest step.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class UndoStack : public QObject {
    Q_OBJECT
public:
    struct Step {
        QString label;
        std::function<void()> undo;
        std::function<void()> redo;
        qint64 cost = 0;
    };

    explicit UndoStack(QObject* parent = nullptr);
    ~UndoStack() override;

    // Ignored while a step's closure runs, and when a closure is empty.
    void push(const QString& label, std::function<void()> undo, std::function<void()> redo,
              qint64 cost);
    // A closure that throws leaves the step where it was and the stack
    // usable; the exception goes on to the caller.
    void undo();
    void redo();
    void clear();

    void setMaxSteps(int steps);
    void setMaxBytes(qint64 bytes);
    void trimToLimits();

    // True while an undo or redo closure runs.
    bool isApplying() const { return applying_; }
    int undoCount() const { return int(undo_.size()); }
    int redoCount() const { return int(redo_.size()); }
    QString undoLabel() const { return undo_.empty() ? QString() : undo_.back().label; }
    QString redoLabel() const { return redo_.empty() ? QString() : redo_.back().label; }
    qint64 bytesHeld() const { return bytesHeld_; }
    int maxSteps() const { return maxSteps_; }
    qint64 maxBytes() const { return maxBytes_; }

signals:
    void changed();

private:
    // Moves the newest step of from to to, running its closure on the way.
    void replay(std::deque<Step>& from, std::deque<Step>& to, bool undoing);

    std::deque<Step> undo_;
    std::deque<Step> redo_;
    qint64 bytesHeld_ = 0;
    qint64 maxBytes_ = 0;
    int maxSteps_ = 0;
    bool applying_ = false;
};
