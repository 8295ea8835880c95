/*
 * Shows the progress of a job that keeps the GUI thread busy: the constructor, step(), hide() and
 * show() each handle pending events themselves so the window gets painted. step() remembers the
 * last percent and label, and these decide whether the next call does anything.
 */
#include "mainwindow/modal_progress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>

#include <algorithm>

namespace {
void paintNow() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

ModalProgress::Observer& observer() {
    static ModalProgress::Observer o;
    return o;
}
}  // namespace

void ModalProgress::setObserver(Observer o) { observer() = std::move(o); }

ModalProgress::ModalProgress(QWidget* parent, const QString& title)
    : dialog_(new QProgressDialog(QStringLiteral(" "), QString(), 0, 100, parent)), title_(title) {
    dialog_->setWindowTitle(title);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setCancelButton(nullptr);
    dialog_->setMinimumDuration(0);
    // Without this and the auto-reset switch below, the dialog would close and reset itself on
    // reaching 100.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumWidth(380);
    dialog_->setValue(0);
    dialog_->show();
    paintNow();
}

ModalProgress::~ModalProgress() {
    // The QPointer is null when the parent has already deleted the dialog.
    if (!dialog_) return;
    dialog_->close();
    dialog_->deleteLater();
}

void ModalProgress::step(int percent, const QString& label) {
    percent = std::clamp(percent, 0, 100);
    if (percent == lastValue_ && label == lastLabel_) return;
    lastValue_ = percent;
    lastLabel_ = label;
    if (!dialog_) return;
    dialog_->setLabelText(label);
    dialog_->setValue(percent);
    ++repaintedSteps_;
    if (observer()) observer()(title_, percent, label);
    paintNow();
}

void ModalProgress::hide() {
    if (dialog_) dialog_->hide();
    paintNow();
}

void ModalProgress::show() {
    if (dialog_) dialog_->show();
    paintNow();
}
