/*
 * Keeps the edits in two deques, undo_ and redo_, with the newest step at the back of each. push
 * adds to the first and empties the second, while undo and redo share replay, which runs one
 * closure and moves the step across. bytesHeld_ counts the cost of both deques, so moving a step
 * leaves it unchanged.
 */
#include "app/undo_stack.h"

#include <algorithm>
#include <utility>

UndoStack::UndoStack(QObject* parent) : QObject(parent) {}

// Dropping the queues releases what the closures captured; none is run.
UndoStack::~UndoStack() = default;

void UndoStack::push(const QString& label, std::function<void()> undo,
                     std::function<void()> redo, qint64 cost) {
    if (applying_ || !undo || !redo) return;
    // A new edit ends the undone branch, so the cost of its steps must leave the total before they
    // are dropped.
    for (const Step& s : redo_) bytesHeld_ -= s.cost;
    redo_.clear();
    Step step{label, std::move(undo), std::move(redo), std::max<qint64>(cost, 0)};
    bytesHeld_ += step.cost;
    undo_.push_back(std::move(step));
    trimToLimits();
    emit changed();
}

void UndoStack::replay(std::deque<Step>& from, std::deque<Step>& to, bool undoing) {
    if (from.empty() || applying_) return;
    Step step = std::move(from.back());
    from.pop_back();
    applying_ = true;
    try {
        if (undoing)
            step.undo();
        else
            step.redo();
    } catch (...) {
        applying_ = false;
        from.push_back(std::move(step));
        throw;
    }
    applying_ = false;
    to.push_back(std::move(step));
    emit changed();
}

void UndoStack::undo() { replay(undo_, redo_, true); }

void UndoStack::redo() { replay(redo_, undo_, false); }

void UndoStack::clear() {
    const bool had = !undo_.empty() || !redo_.empty();
    undo_.clear();
    redo_.clear();
    bytesHeld_ = 0;
    if (had) emit changed();
}

void UndoStack::setMaxSteps(int steps) {
    maxSteps_ = steps;
    trimToLimits();
}

void UndoStack::setMaxBytes(qint64 bytes) {
    maxBytes_ = bytes;
    trimToLimits();
}

void UndoStack::trimToLimits() {
    while (!undo_.empty()) {
        const bool overSteps = maxSteps_ > 0 && int(undo_.size()) > maxSteps_;
        // With a budget of 100, steps costing 80 and 50 lose the older one, whereas a single step
        // of 200 stays.
        const bool overBytes = maxBytes_ > 0 && bytesHeld_ > maxBytes_ && undo_.size() >= 2;
        if (!overSteps && !overBytes) break;
        bytesHeld_ -= undo_.front().cost;
        undo_.pop_front();
    }
    if (bytesHeld_ < 0) bytesHeld_ = 0;
}
