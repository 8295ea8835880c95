// "Save Combined Preset": one check box per preset section, a summary of
// what the preset will hold and Save / Cancel. Built for one use; the
// boxes start checked for the sections switched on in the parameters.
#pragma once

#include "engine/params.h"

#include <QDialog>
#include <QList>
#include <QVector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;

class CombinedPresetDialog : public QDialog {
    Q_OBJECT
public:
    CombinedPresetDialog(QWidget* parent, const qve::QVParams& params);

    QList<int> selectedScopes() const;
    const QVector<QCheckBox*>& sectionBoxes() const { return boxes; }
    QDialogButtonBox* buttonBox() const { return buttons; }
    QLabel* summaryLabel() const { return summary; }

private:
    QVector<QCheckBox*> boxes;
    QDialogButtonBox* buttons = nullptr;
    QLabel* summary = nullptr;
};

// Whether a section's switch is on (the stereo section has none: always).
bool presetSectionSwitchedOn(const qve::QVParams& params, int scope);
// The indexes of the checked boxes, ascending.
QList<int> checkedSectionIndexes(const QVector<QCheckBox*>& boxes);
// Save is enabled only while a box is checked; the summary names the choice.
void updateCombinedPresetSummary(const QVector<QCheckBox*>& boxes, QDialogButtonBox* buttons, QLabel* summary);
