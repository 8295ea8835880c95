/*
 * Lets the user choose which sections go into a combined preset. The constructor creates one check
 * box per section, in scope order, so a box's position in the list is its scope number. Each
 * toggle recomputes the summary and the Save button from the boxes, and the caller reads the
 * choice back through selectedScopes. The logic sits in free functions that work on the widgets
 * passed to them.
 */
#include "mainwindow/combined_preset_dialog.h"

#include "files/preset_file.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Scopes run from 0 to 6. A new section needs this count raised and, if it has a switch, a case in
// presetSectionSwitchedOn.
constexpr int kSectionCount = 7;

}  // namespace

bool presetSectionSwitchedOn(const qve::QVParams& params, int scope) {
    switch (scope) {
    case 0: return params.postEnabled;
    case 1: return params.luminanceEnabled;
    case 2: return params.narrowbandEnabled;
    case 3: return params.starSeparationEnabled;
    case 5: return params.syntheticStarsEnabled;
    case 6: return params.colorDepthEnabled;
    // Scope 4 has no case, so its box starts checked whatever the parameters hold.
    default: return true;
    }
}

QList<int> checkedSectionIndexes(const QVector<QCheckBox*>& boxes) {
    QList<int> scopes;
    for (int i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked()) scopes << i;
    return scopes;
}

void updateCombinedPresetSummary(const QVector<QCheckBox*>& boxes, QDialogButtonBox* buttons, QLabel* summary) {
    const QList<int> scopes = checkedSectionIndexes(boxes);
    // Blocks saving an empty preset. The button exists because the box was created with the Save
    // role; this function relies on that.
    buttons->button(QDialogButtonBox::Save)->setEnabled(!scopes.isEmpty());
    if (scopes.isEmpty()) {
        summary->setText(QStringLiteral("Nothing selected."));
    } else if (scopes.size() == 1) {
        summary->setText(QStringLiteral("One section: a %1 preset, listed under %1.").arg(qvpreset::scopeLabel(scopes[0])));
    } else {
        QStringList labels;
        for (int scope : scopes) labels << qvpreset::scopeLabel(scope);
        summary->setText(QStringLiteral("%1 sections: %2").arg(scopes.size()).arg(labels.join(QStringLiteral(", "))));
    }
}

CombinedPresetDialog::CombinedPresetDialog(QWidget* parent, const qve::QVParams& params) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Save Combined Preset"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(new QLabel(QStringLiteral("Choose the sections to include. Applying the preset replaces each of\n"
                                                "them in full and leaves every other section untouched."),
                                 this));
    for (int scope = 0; scope < kSectionCount; ++scope) {
        auto* box = new QCheckBox(QStringLiteral("%1   (%2 settings)")
                                      .arg(qvpreset::scopeLabel(scope))
                                      .arg(qvpreset::scopeKeyCount(scope)),
                                  this);
        // Set before toggled is connected below, so the summary function does not run while the
        // label and buttons are still null.
        box->setChecked(presetSectionSwitchedOn(params, scope));
        boxes << box;
        layout->addWidget(box);
    }
    summary = new QLabel(this);
    summary->setWordWrap(true);
    // Reserves room for two lines of text, so the dialog keeps its height when a longer list of
    // sections wraps.
    summary->setMinimumHeight(2 * summary->fontMetrics().lineSpacing() + 6);
    layout->addWidget(summary);
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    for (QCheckBox* box : boxes)
        connect(box, &QCheckBox::toggled, this, [this] { updateCombinedPresetSummary(boxes, buttons, summary); });
    // The initial check states sent no update, so the summary and the Save button are brought in
    // line once here.
    updateCombinedPresetSummary(boxes, buttons, summary);
}

QList<int> CombinedPresetDialog::selectedScopes() const { return checkedSectionIndexes(boxes); }
