// Whether a window's texts fit at the size it opens at: every shown label
// and button whose text needs more room than its geometry gives it, and
// every scroll bar that is needed at that size. A window is checked as it
// is shown, after its layout has settled, and photographed into the build
// folder in the light and the dark theme.
#pragma once

#include "app/theme_manager.h"
#include "tests/app/app_test_support.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace fitcheck {

inline QString describe(const QWidget* w, const QString& text) {
    QString plain = text;
    if (Qt::mightBeRichText(plain)) {
        QTextDocument doc;
        doc.setHtml(plain);
        plain = doc.toPlainText();
    }
    plain.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("%1 \"%2\" (%3 x %4, needs %5 x %6)")
        .arg(QString::fromLatin1(w->metaObject()->className()), plain.left(60))
        .arg(w->width())
        .arg(w->height())
        .arg(w->sizeHint().width())
        .arg(w->sizeHint().height());
}

// Shown texts cut short: a one-line label or a button whose size hint is
// wider than its geometry, a wrapped label whose text needs more height
// than it has.
inline QStringList clippedTexts(const QWidget* root) {
    QStringList out;
    for (const QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty() || !l->pixmap().isNull()) continue;
        if (l->wordWrap()) {
            const int needed = l->heightForWidth(l->width());
            if (needed > l->height()) out << describe(l, l->text()) + QStringLiteral(", wrapped to %1 high").arg(needed);
        } else if (l->sizeHint().width() > l->width()) {
            out << describe(l, l->text());
        }
    }
    for (const QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        if (!qobject_cast<const QCheckBox*>(b) && !qobject_cast<const QPushButton*>(b) &&
            !qobject_cast<const QRadioButton*>(b))
            continue;
        if (b->sizeHint().width() > b->width()) out << describe(b, b->text());
    }
    return out;
}

// Scroll bars shown with somewhere to scroll.
inline QStringList scrollBarsShown(const QWidget* root) {
    QStringList out;
    for (const QScrollBar* bar : root->findChildren<QScrollBar*>()) {
        if (!bar->isVisible() || bar->maximum() <= bar->minimum()) continue;
        const QWidget* owner = bar->parentWidget();
        while (owner && !qobject_cast<const QAbstractScrollArea*>(owner)) owner = owner->parentWidget();
        out << QStringLiteral("%1 scroll bar of %2 \"%3\" (range %4)")
                   .arg(bar->orientation() == Qt::Horizontal ? QStringLiteral("horizontal") : QStringLiteral("vertical"),
                        owner ? QString::fromLatin1(owner->metaObject()->className()) : QStringLiteral("?"),
                        owner ? owner->objectName() : QString())
                   .arg(bar->maximum() - bar->minimum());
    }
    return out;
}

// Lets the layouts settle the way a shown window's do.
// Posted events only: no timer of the window runs.
inline void settle(QWidget* window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        if (window->layout()) window->layout()->activate();
    }
}

// Runs `check` on the window in the light theme (mode 1), then the dark
// one (mode 2), saving a picture of each as <name>_light.png and
// <name>_dark.png; the theme the run started with comes back afterwards.
template <class Check>
void inBothThemes(QWidget* window, const QString& name, Check check) {
    ThemeManager* theme = ThemeManager::instance();
    const int before = theme->mode();
    for (const auto& [mode, suffix] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        theme->setModeTransient(mode);
        settle(window);
        window->grab().save(screenshotPath(name + QLatin1Char('_') + QLatin1String(suffix) + QStringLiteral(".png")));
        check(QString::fromLatin1(suffix));
    }
    theme->setModeTransient(before);
}

} // namespace fitcheck
