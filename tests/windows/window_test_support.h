// Helpers shared by the window tests: a driver that acts inside the next
// modal dialog once it is shown (its exec() loop runs the action), the
// plain text a rich-text label shows, and the SIMBAD stand-in set as the
// resolver's service.
#pragma once

#include "astrometry/name_resolver.h"
#include "tests/app/app_test_support.h"
#include "tests/astrometry/fake_simbad.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTextDocument>

#include <deque>
#include <functional>

namespace qvtest {

class ModalDriver : public QObject {
public:
    using Action = std::function<void(QDialog*)>;

    ModalDriver() { qApp->installEventFilter(this); }
    ~ModalDriver() override { qApp->removeEventFilter(this); }

    // The next modal dialog shown must carry this title; the action runs in
    // its loop and must end it (an action that leaves it open gets it
    // rejected, and the title is noted as left open).
    void expect(const QString& title, Action action) { queue_.push_back({title, std::move(action)}); }

    // Dialogs with this title are the test's own, shown without exec().
    void ignore(const QString& title) { ignored_.append(title); }

    const QStringList& shown() const { return shown_; }
    const QStringList& problems() const { return problems_; }
    int pending() const { return int(queue_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isModal() || !dialog->isWindow() || ignored_.contains(dialog->windowTitle()))
            return false;
        shown_.append(dialog->windowTitle());
        if (queue_.empty() || queue_.front().title != dialog->windowTitle()) {
            problems_.append(QStringLiteral("unexpected: ") + dialog->windowTitle());
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            return false;
        }
        Step step = std::move(queue_.front());
        queue_.pop_front();
        QMetaObject::invokeMethod(
            dialog,
            [this, dialog, step] {
                step.action(dialog);
                if (dialog->isVisible()) {
                    problems_.append(QStringLiteral("left open: ") + step.title);
                    dialog->reject();
                }
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    struct Step {
        QString title;
        Action action;
    };
    std::deque<Step> queue_;
    QStringList ignored_;
    QStringList shown_;
    QStringList problems_;
};

// Types into the Identify Object prompt and presses Resolve.
inline void typeAndResolve(QDialog* prompt, const QString& text)
{
    prompt->findChild<QLineEdit*>(QStringLiteral("input"))->setText(text);
    prompt->findChild<QPushButton*>(QStringLiteral("resolveButton"))->click();
}

// What a label shows, markup rendered away.
inline QString shownText(const QLabel* label)
{
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// A SIMBAD stand-in that the resolver uses through its setting for as long
// as it lives.
class LocalSimbad : public FakeSimbad {
public:
    LocalSimbad() { install(); }
    // Again after the settings were cleared.
    void install()
    {
        qunsetenv(qve::kSimbadUrlEnvironment);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QSettings().setValue(QLatin1String(qve::kSimbadUrlSetting), baseUrl());
    }
    ~LocalSimbad() { QSettings().remove(QLatin1String(qve::kSimbadUrlSetting)); }
};

} // namespace qvtest
