/*
 * Builds rows in which the integer slider is the only store of the value and the number field is a
 * formatted view of it. Typing sets the slider with its signals blocked and marks it pending; a
 * move, a release or the end of editing runs the commit, which clears the mark and calls the row's
 * callback. Helper objects owned by the slider mirror its enabled state to the field and let
 * commitPendingEdits reach the commit by searching the widget tree.
 */
#include "app/slider_rows.h"

#include "app/settings.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char kPendingEdit[] = "qvPendingEdit";

// The setting is read on each call, so a changed preference shows at the next redraw. The percent
// form ignores decimals: 0.374 with two decimals gives "37%" or "0.37".
QString rowText(double value, int decimals, bool percent) {
    if (percent && showPercent()) return QString::number(value * 100.0, 'f', 0) + "%";
    return QString::number(value, 'f', decimals);
}

} // namespace

SliderEditLink::SliderEditLink(QSlider* slider, QLineEdit* edit) : QObject(slider), edit_(edit) {
    slider->installEventFilter(this);
}

SliderEditLink::~SliderEditLink() = default;

bool SliderEditLink::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (auto* slider = qobject_cast<QSlider*>(watched)) edit_->setEnabled(slider->isEnabled());
    }
    // Returning false lets the slider still process the event itself.
    return false;
}

RowCommitHook::RowCommitHook(QSlider* slider, std::function<void()> commit)
    : QObject(slider), commit_(std::move(commit)) {}

QString formatRowValue(double value, int decimals) { return rowText(value, decimals, true); }

QSlider* makeSliderRow(QVBoxLayout* layout, const QString& label, int minimum, int maximum,
                       int initial, QWidget* parent, QLineEdit** editOut, int digits,
                       const QString& tooltip, QHBoxLayout** rowOut, QLabel* labelWidget) {
    auto* row = new QHBoxLayout();
    QLabel* name = labelWidget;
    // A label passed in by the caller is not marked here, so alignRowLabels skips it unless the
    // caller sets "alignRow".
    if (!name) {
        name = new QLabel(label + ":", parent);
        name->setProperty("alignRow", true);
    }
    auto* edit = new QLineEdit(parent);
    edit->setAlignment(Qt::AlignRight);
    edit->setProperty("sliderEdit", true);
    edit->setFixedWidth(QFontMetrics(edit->font()).horizontalAdvance(QString(digits, '0')) + 16);
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setValue(initial);
    row->addWidget(name);
    row->addWidget(edit);
    row->addWidget(slider, 1);
    layout->addLayout(row);
    if (rowOut) *rowOut = row;
    if (!tooltip.isEmpty()) {
        name->setToolTip(tooltip);
        edit->setToolTip(tooltip);
        slider->setToolTip(tooltip);
    }
    new SliderEditLink(slider, edit);
    if (editOut) *editOut = edit;
    return slider;
}

QSlider* addFloatRow(QVBoxLayout* layout, const QString& label, int minimum, int maximum,
                     int initial, double step, int decimals, QWidget* parent,
                     const std::function<void()>& onChange, bool percent,
                     std::vector<std::function<void()>>* refreshers, const QString& tooltip,
                     QLabel* labelWidget, QLineEdit** editOut) {
    QLineEdit* edit = nullptr;
    QSlider* slider = makeSliderRow(layout, label, minimum, maximum, initial, parent, &edit, 4,
                                    tooltip, nullptr, labelWidget);
    if (editOut) *editOut = edit;

    const auto show = [slider, edit, step, decimals, percent] {
        edit->setText(rowText(slider->value() * step, decimals, percent));
    };
    // The initial value was set before valueChanged was connected, so the field has to be filled
    // by hand.
    show();
    // Only percent rows change their text with the setting. The stored function holds plain
    // pointers to the row's widgets and must not be called after they are destroyed.
    if (percent && refreshers) refreshers->push_back(show);

    const auto commit = [slider, onChange] {
        // Cleared before the callback, so a commitPendingEdits call made from inside it does not
        // commit this row again.
        slider->setProperty(kPendingEdit, false);
        if (onChange) onChange();
    };
    new RowCommitHook(slider, commit);

    QObject::connect(slider, &QSlider::valueChanged, parent, [slider, show, commit](int) {
        show();
        // During a drag only the text follows, and sliderReleased commits once at the end;
        // keyboard and wheel changes commit at once.
        if (!slider->isSliderDown()) commit();
    });
    QObject::connect(slider, &QSlider::sliderReleased, parent, commit);
    QObject::connect(edit, &QLineEdit::textEdited, parent,
                     [slider, step, percent](const QString& typed) {
                         QString text = typed;
                         text.remove('%');
                         bool ok = false;
                         double value = text.toDouble(&ok);
                         if (!ok || !std::isfinite(value)) return;
                         if (percent && showPercent()) value /= 100.0;
                         const double steps = std::round(value / step);
                         // Clamping while still a double keeps a huge entry from overflowing the
                         // int conversion. With step 0.01 and percent display on, "37%" becomes
                         // 0.37 and then position 37.
                         const double bounded = std::clamp(steps, double(slider->minimum()),
                                                           double(slider->maximum()));
                         // With signals on, valueChanged would rewrite the text under the cursor
                         // and commit at every keystroke.
                         const bool wasBlocked = slider->blockSignals(true);
                         slider->setValue(int(bounded));
                         slider->blockSignals(wasBlocked);
                         slider->setProperty(kPendingEdit, true);
                     });
    QObject::connect(edit, &QLineEdit::editingFinished, parent, [show, commit] {
        // Replaces text that did not parse or was out of range: with step 0.01, maximum 100, two
        // decimals and plain display, "5" turns into "1.00".
        show();
        commit();
    });
    return slider;
}

bool commitPendingEdits(QWidget* root) {
    if (!root) return false;
    bool any = false;
    for (QSlider* slider : root->findChildren<QSlider*>()) {
        if (!slider->property(kPendingEdit).toBool()) continue;
        // The mark is cleared even for a slider that has no hook, and such a slider still counts
        // towards the result.
        slider->setProperty(kPendingEdit, false);
        const auto hooks = slider->findChildren<RowCommitHook*>(QString(), Qt::FindDirectChildrenOnly);
        if (!hooks.isEmpty()) hooks.front()->commit();
        any = true;
    }
    return any;
}

void alignRowLabels(QWidget* root) {
    if (!root) return;
    QList<QLabel*> labels;
    int width = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->property("alignRow").toBool()) continue;
        labels << label;
        width = std::max(width, label->sizeHint().width());
    }
    // A second pass is needed because the widest label is known only after all have been measured.
    for (QLabel* label : labels) label->setMinimumWidth(width);
}
