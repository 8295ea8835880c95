// Slider rows: a label, a right-aligned number field and a horizontal slider
// that holds the value as an integer number of steps (value = position x
// step). Typed values move the slider at once but reach the change callback
// only on Enter, on leaving the field, or through commitPendingEdits; the
// slider carries the dynamic property "qvPendingEdit" meanwhile. Fraction
// rows (percent flag) show "37%" while the "ui/showPercent" setting is on.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;
class QWidget;

// Watches the slider so that its value field follows its enabled state.
class SliderEditLink : public QObject {
    Q_OBJECT
public:
    SliderEditLink(QSlider* slider, QLineEdit* edit);
    ~SliderEditLink() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
};

// Holds a row's commit, so a pending typed value can be committed from
// outside the row.
class RowCommitHook : public QObject {
    Q_OBJECT
public:
    RowCommitHook(QSlider* slider, std::function<void()> commit);
    void commit() const { commit_(); }

private:
    std::function<void()> commit_;
};

QSlider* addFloatRow(QVBoxLayout* layout, const QString& label, int minimum, int maximum,
                     int initial, double step, int decimals, QWidget* parent,
                     const std::function<void()>& onChange, bool percent = false,
                     std::vector<std::function<void()>>* refreshers = nullptr,
                     const QString& tooltip = QString(), QLabel* labelWidget = nullptr,
                     QLineEdit** editOut = nullptr);

QSlider* makeSliderRow(QVBoxLayout* layout, const QString& label, int minimum, int maximum,
                       int initial, QWidget* parent, QLineEdit** editOut, int digits,
                       const QString& tooltip = QString(), QHBoxLayout** rowOut = nullptr,
                       QLabel* labelWidget = nullptr);

// The text of a fraction row's value.
QString formatRowValue(double value, int decimals);
bool commitPendingEdits(QWidget* root);
void alignRowLabels(QWidget* root);
