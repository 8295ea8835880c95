/*
 * Shows a small modal prompt and turns its text into a position through qve::resolveSkyTarget.
 * resolve() closes the prompt only on success, after storing the position and the typed text; a
 * failure leaves it open with a message for another try. Two flags shared by resolve() and done()
 * cover events that arrive while the resolver is still working.
 */
#include "windows/pname_prompt.h"

#include "astrometry/name_resolver.h"
#include "windows/status_line.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvwin {

NamePrompt::NamePrompt(const QString& initialText, const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(6);
    layout->addWidget(new QLabel(QStringLiteral("Name or position of the object at this point:"), this));
    input_ = new QLineEdit(initialText, this);
    input_->setObjectName(QStringLiteral("input"));
    input_->setMinimumWidth(320);
    // Typing at once replaces the initial text.
    input_->selectAll();
    layout->addWidget(input_);
    auto* hint = new QLabel(QStringLiteral("Name: M42, Rigel, NGC 1976, HD 4628\nPosition: 83.822 -5.391 (degrees) or "
                                           "05 35 17 -05 23 28 (RA in hours)"),
                            this);
    hint->setTextFormat(Qt::PlainText);
    hint->setStyleSheet(QStringLiteral("color:#808080; font-size:11px;"));
    layout->addWidget(hint);
    // A single space instead of empty text keeps the line's height, so the first message does not
    // shift the layout.
    status_ = new QLabel(QStringLiteral(" "), this);
    status_->setObjectName(QStringLiteral("status"));
    // Typed text and resolver messages are shown literally.
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(QLatin1String(kStatusBusyStyle));
    layout->addWidget(status_);
    layout->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* resolveButton = new QPushButton(QStringLiteral("Resolve"), this);
    resolveButton->setObjectName(QStringLiteral("resolveButton"));
    resolveButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(resolveButton);
    row->addWidget(cancelButton);
    layout->addLayout(row);

    // Enter in the field reaches the default button too: connecting the
    // field's returnPressed as well would resolve twice per key press.
    connect(resolveButton, &QPushButton::clicked, this, &NamePrompt::resolve);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void NamePrompt::resolve()
{
    if (resolving_)
        return;
    const QString text = input_->text().trimmed();
    if (text.isEmpty()) {
        status_->setStyleSheet(QLatin1String(kStatusFailureStyle));
        status_->setText(QStringLiteral("Enter a name or a position first."));
        return;
    }
    resolving_ = true;
    // Both flags must be set before processEvents, which can already deliver a click on Cancel or
    // a second Resolve.
    closedWhileResolving_ = false;
    status_->setStyleSheet(QLatin1String(kStatusBusyStyle));
    status_->setText(QStringLiteral("Resolving \"") + text + QStringLiteral("\"..."));
    QCoreApplication::processEvents();

    double ra = 0.0, dec = 0.0;
    QString error;
    const int found = qve::resolveSkyTarget(text, &ra, &dec, &error);
    // Cleared before accept(), which itself goes through done(); otherwise a normal success would
    // be marked as closed during the lookup.
    resolving_ = false;
    if (closedWhileResolving_)
        return;
    if (found != qve::SkyTargetFailed) {
        ra_ = ra;
        dec_ = dec;
        // Keeps the text as typed, only trimmed, not a name returned by the resolver.
        name_ = text;
        accept();
        return;
    }
    status_->setStyleSheet(QLatin1String(kStatusFailureStyle));
    status_->setText(error.isEmpty() ? QStringLiteral("Could not resolve: ") + text : error);
}

// QDialog sends accept, reject and the window's close button through here, so this one override
// notices each way of closing.
void NamePrompt::done(int result)
{
    if (resolving_)
        closedWhileResolving_ = true;
    QDialog::done(result);
}

} // namespace qvwin
