// Private to the control panel's files: the row table type and the small
// builders every tab uses. A row is a table entry: its slider range comes
// from the parameter range table (key set, positions = table limits /
// rangeScale) or from the literal min..max; the shown value is position x
// scale; start is in positions.
#pragma once

#include "mainwindow/control_panel_widgets.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <span>
#include <vector>

class CollapsibleGroupBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace panel {

struct RowSpec {
    const char* label;
    const char* key;  // range-table key, or null for the literal range
    double rangeScale;
    int minimum;
    int maximum;
    double scale;
    int decimals;
    int start;
    bool percent;
    const char* tooltip;
    QSlider* ControlPanelWidgets::*slider;
    QLineEdit* ControlPanelWidgets::*edit = nullptr;
};

// Adds the rows to the section in table order.
void addRows(CollapsibleGroupBox* section, std::span<const RowSpec> rows, ControlPanelWidgets& ui,
             const std::function<void()>& onChange, std::vector<std::function<void()>>* refreshers);

// A section whose title is its object name and whose folded state persists.
CollapsibleGroupBox* makeSection(const QString& title, QWidget* parent, bool collapsedAtFirstStart,
                                 const QString& tooltip = QString());

// "Label" and a combo with stretch 1 on one line.
QComboBox* addComboLine(QVBoxLayout* layout, QWidget* parent, const QString& label,
                        const QStringList& items, const QString& tooltip);

QCheckBox* addCheck(QVBoxLayout* layout, QWidget* parent, const QString& text, bool checked,
                    const QString& tooltip);

// Lines up the section's row labels, adds it to the tab page and, for a
// section that needs an image, to the image-only controls.
void placeSection(QVBoxLayout* page, QWidget* section, std::vector<QWidget*>* imageControls);

// A word-wrapped note label.
QLabel* addNote(QVBoxLayout* layout, QWidget* parent, const QString& text, const QString& style);

}  // namespace panel
