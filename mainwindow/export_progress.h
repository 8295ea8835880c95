// The application-modal window of a running video export: the long-wait
// hint, what is being encoded, a bar of frames written and Cancel, which
// only sets the flag the export loop reads between waits.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class LongWaitHint;
class QLabel;
class QProgressBar;
class QPushButton;

class ExportProgressDialog : public QDialog {
    Q_OBJECT
public:
    ExportProgressDialog(QWidget* parent, const QString& title, const QString& label, int frames);
    ~ExportProgressDialog() override;

    void setLabel(const QString& text);
    void setFramesWritten(int written, int total);
    std::atomic<bool>& cancelRequested() { return cancel_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* label() const { return label_; }

    // Called at every pass of the export's waits (tests press Cancel or read
    // the queue from it); null removes it.
    static void setObserver(std::function<void(ExportProgressDialog&)> observer);
    void notifyObserver();
    // What the loop reports to the observer about ffmpeg's queue.
    qint64 queuedBytes = 0;

private:
    std::atomic<bool> cancel_{false};
    std::unique_ptr<LongWaitHint> hint_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
