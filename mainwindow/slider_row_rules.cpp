#include "mainwindow/slider_row_rules.h"

#include "engine/params.h"

#include <QLayout>
#include <QSlider>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

int limitToPosition(double raw) {
    if (std::isnan(raw)) return 0;
    return int(std::round(std::clamp(raw, -2.0e9, 2.0e9)));
}

// Searches the layout tree for the slider; on its own layout every widget
// takes the state.
bool setRowInLayout(QLayout* layout, QSlider* slider, bool enabled) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == slider) {
            for (int j = 0; j < layout->count(); ++j)
                if (QWidget* w = layout->itemAt(j)->widget()) w->setEnabled(enabled);
            return true;
        }
        if (QLayout* nested = item->layout())
            if (setRowInLayout(nested, slider, enabled)) return true;
    }
    return false;
}

}  // namespace

int paramSliderMinimum(const std::string& key, double scale) {
    const ParamRange* row = findParamRange(key);
    if (!row || scale == 0.0) return 0;
    return limitToPosition(row->min / scale);
}

int paramSliderMaximum(const std::string& key, double scale) {
    const ParamRange* row = findParamRange(key);
    if (!row || scale == 0.0) return 0;
    return limitToPosition(row->max / scale);
}

void setSliderRowEnabled(QSlider* slider, bool enabled) {
    if (!slider) return;
    slider->setEnabled(enabled);
    QWidget* parent = slider->parentWidget();
    if (!parent || !parent->layout()) return;
    setRowInLayout(parent->layout(), slider, enabled);
}

int sliderPosition(double value, double divisor, int minimum, int maximum, int fallback) {
    const double raw = value / divisor;
    if (std::isnan(raw)) return fallback;
    return int(std::round(std::clamp(raw, double(minimum), double(maximum))));
}

void setSliderFromValue(QSlider* slider, double value, double divisor) {
    if (!slider) return;
    slider->setValue(sliderPosition(value, divisor, slider->minimum(), slider->maximum(), slider->value()));
}

namespace {

const char* const kHeldValue = "qvHeldValue";

// Shows value within the slider's range, holding it when it lies above:
// only the maximum follows the image, so a value below the minimum could
// never be shown and is taken as the minimum.
void showWithin(QSlider* slider, int value) {
    value = std::max(value, slider->minimum());
    slider->setValue(std::min(value, slider->maximum()));
    // Set after the move: the row's own change handler drops a held value.
    slider->setProperty(kHeldValue, slider->value() == value ? QVariant() : QVariant(value));
}

}  // namespace

void showHeldValue(QSlider* slider, int value) {
    if (!slider) return;
    dropHeldValue(slider);
    showWithin(slider, value);
}

int heldValue(const QSlider* slider) {
    const QVariant held = slider->property(kHeldValue);
    return held.isValid() ? held.toInt() : slider->value();
}

void setHeldMaximum(QSlider* slider, int maximum) {
    if (!slider) return;
    const int wanted = heldValue(slider);
    slider->setMaximum(maximum);
    showWithin(slider, wanted);
}

void dropHeldValue(QSlider* slider) {
    if (slider) slider->setProperty(kHeldValue, QVariant());
}
