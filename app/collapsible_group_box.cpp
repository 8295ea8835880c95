/*
 * A titled box whose content folds away behind a small arrow button. A click goes through
 * setCollapsed, which can store the state in QSettings, while foldForNow changes the same
 * collapsed_ flag without storing it. Both return early when nothing changes, and otherwise let
 * applyState bring the widgets in line before the signal goes out.
 */
#include "app/collapsible_group_box.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

CollapsibleGroupBox::CollapsibleGroupBox(const QString& title, QWidget* parent,
                                         bool collapsedByDefault, bool persist)
    : QGroupBox(title, parent), collapsedByDefault_(collapsedByDefault), persist_(persist) {
    // sectionKey is built from the object name, so this must precede the settings lookup below.
    setObjectName(title);
    auto* boxLayout = new QVBoxLayout(this);
    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(content_);

    button_ = new QToolButton(this);
    button_->setAutoRaise(false);
    button_->setArrowType(Qt::DownArrow);
    button_->setFixedSize(16, 16);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setToolTip("Collapse or expand this section");
    connect(button_, &QToolButton::clicked, this, [this] { setCollapsed(!collapsed_); });
    button_->installEventFilter(this);

    // Read last, since applyState touches both content_ and button_.
    collapsed_ = persist_ ? QSettings().value(sectionKey(), collapsedByDefault).toBool()
                          : collapsedByDefault;
    applyState();
}

CollapsibleGroupBox::~CollapsibleGroupBox() = default;

QString CollapsibleGroupBox::sectionKey() const {
    QString name;
    // "Star size (px)" becomes "Starsizepx"; titles differing only in spaces or punctuation share
    // one stored state.
    for (const QChar c : objectName())
        if (c.isLetterOrNumber()) name += c;
    return "ui/section/" + name + "/collapsed";
}

void CollapsibleGroupBox::applyState() {
    content_->setVisible(!collapsed_);
    button_->setArrowType(collapsed_ ? Qt::RightArrow : Qt::DownArrow);
    // Folded, the height is capped near one title line; QWIDGETSIZE_MAX lifts the cap again.
    setMaximumHeight(collapsed_ ? QFontMetrics(font()).height() + 14 : QWIDGETSIZE_MAX);
    updateGeometry();
}

void CollapsibleGroupBox::setCollapsed(bool collapsed) {
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    applyState();
    if (persist_) QSettings().setValue(sectionKey(), collapsed_);
    emit collapsedChanged(collapsed_);
}

void CollapsibleGroupBox::foldForNow(bool folded) {
    // Unfolding returns to the stored choice, or leaves the state alone when nothing is persisted.
    const bool target =
        folded || (persist_ ? QSettings().value(sectionKey(), collapsedByDefault_).toBool() : collapsed_);
    if (target == collapsed_) return;
    collapsed_ = target;
    applyState();
    emit collapsedChanged(collapsed_);
}

void CollapsibleGroupBox::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    // The button is outside the layout, so each resize must place it again.
    button_->move(width() - button_->width() - 6, 3);
    button_->raise();
}

bool CollapsibleGroupBox::eventFilter(QObject* watched, QEvent* event) {
    // Keeps the arrow usable in a section whose controls are all disabled.
    if (watched == button_ && event->type() == QEvent::EnabledChange && !button_->isEnabled())
        button_->setEnabled(true);
    return QGroupBox::eventFilter(watched, event);
}
