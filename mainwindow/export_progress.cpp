/*
 * Frame counts come in and feed both the bar and the long-wait hint, while a click on Cancel goes
 * out as an atomic flag. The encoding loop has to poll that flag, since nothing here stops the
 * work or closes the window. One process-wide observer serves whichever dialog reports to it.
 */
#include "mainwindow/export_progress.h"

#include "mainwindow/long_wait_hint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
std::function<void(ExportProgressDialog&)>& observerSlot() {
    static std::function<void(ExportProgressDialog&)> observer;
    return observer;
}
}  // namespace

// The hint adds its icon to the top row as it is built, so it comes before the label to sit on its
// left. A frames value of 0 gives the bar the range 0 to 0, which Qt draws as a busy indicator.
ExportProgressDialog::ExportProgressDialog(QWidget* parent, const QString& title, const QString& label, int frames)
    : QDialog(parent) {
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);
    hint_ = std::make_unique<LongWaitHint>(this, top);
    label_ = new QLabel(label, this);
    top->addWidget(label_);
    top->addStretch(1);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, frames);
    bar_->setValue(0);
    bar_->setMinimumWidth(320);
    layout->addWidget(bar_);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    // The slot's only capture is the flag it sets.
    std::atomic<bool>* flag = &cancel_;
    connect(cancelButton_, &QPushButton::clicked, this, [flag] { flag->store(true); });
}

// Defined here because unique_ptr needs the complete LongWaitHint to delete it.
ExportProgressDialog::~ExportProgressDialog() = default;

void ExportProgressDialog::setLabel(const QString& text) { label_->setText(text); }

void ExportProgressDialog::setFramesWritten(int written, int total) {
    bar_->setValue(written);
    hint_->tick(written, total);
}

void ExportProgressDialog::setObserver(std::function<void(ExportProgressDialog&)> observer) {
    observerSlot() = std::move(observer);
}

void ExportProgressDialog::notifyObserver() {
    // Calling an empty std::function would throw, so no observer means no call.
    if (observerSlot()) observerSlot()(*this);
}
