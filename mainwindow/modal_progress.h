// The application-modal progress window of every long job of the main
// window: no cancel button, open for the record's lifetime.
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>

class QWidget;

class ModalProgress {
public:
    ModalProgress(QWidget* parent, const QString& title);
    ~ModalProgress();
    ModalProgress(const ModalProgress&) = delete;
    ModalProgress& operator=(const ModalProgress&) = delete;

    // Percent clamped to 0..100; a repeat of the last value and label does
    // nothing, anything else repaints at once (user input stays excluded).
    void step(int percent, const QString& label);

    // Question boxes are shown with the window out of the way.
    void hide();
    void show();

    // Sees every step that changed a window (title, percent, label): lets a
    // test or a check follow a job that runs to its end synchronously.
    using Observer = std::function<void(const QString& title, int percent, const QString& label)>;
    static void setObserver(Observer observer);

    QProgressDialog* dialog() const { return dialog_; }
    // How many steps changed the window; tests read it.
    int repaintedSteps() const { return repaintedSteps_; }

private:
    QPointer<QProgressDialog> dialog_;
    QString title_;
    int lastValue_ = -1;
    QString lastLabel_;
    int repaintedSteps_ = 0;
};
