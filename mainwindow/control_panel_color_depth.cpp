// The "Color depth" group. Colour depth is the slowest cue, so a change here
// only marks the document modified and offers "Apply to preview"; the depth
// map takes the new colours at the next render, whatever starts it.
#include "mainwindow/main_window.h"
#include "mainwindow/pcontrol_panel.h"

#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "app/slider_rows.h"
#include "app/theme_manager.h"
#include "mainwindow/slider_row_rules.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

using panel::RowSpec;
using W = ControlPanelWidgets;

namespace {

// Each row has a key, so addRows looks up its limits and the zeros in the table are not used for
// them. The tips write "less than" and "greater than" as HTML entities because addRows turns them
// into rich text, where a bare sign could be read as the start of a tag.
const RowSpec kColorDepthRows[] = {
    {"Weight", "colorDepthWeight", 0.01, 0, 0, 0.01, 2, 100, true,
     "Overall influence of the color-depth cue. At 1 matched pixels are fully set to their entry depth; lower "
     "values blend the assigned depth with the rest of the depth result.",
     &W::colorDepthWeight},
    {"Gamma", "colorDepthGamma", 0.01, 0, 0, 0.01, 2, 100, false,
     "Gamma applied to the color-assigned depth. 1 leaves the picked depths literal; &gt;1 pushes them back, "
     "&lt;1 pulls them forward.",
     &W::colorDepthGamma},
    {"Edge fade", "colorDepthSmoothness", 0.1, 0, 0, 0.1, 1, 0, false,
     "<b>Edge fade</b>: edge-aware feathering, in pixels, of the color-assigned depth boundaries only. Softens "
     "crisp color edges while respecting luminance edges. For a plain uniform blur, use Smoothness below. 0 "
     "disables it.",
     &W::colorDepthEdgeFade},
    {"Smoothness", "colorDepthGaussian", 0.1, 0, 0, 0.1, 1, 0, false,
     "<b>Smoothness</b>: a plain Gaussian blur, in pixels, of the color-assigned depth. Unlike Edge fade, it is "
     "uniform and ignores luminance edges. 0 disables it.",
     &W::colorDepthSmoothness},
};

// Colours are 0..255, while range and depth are slider positions in hundredths. The first entry
// has red 220, or about 0.863 as a float, range 0.20 and depth 0.89.
struct InitialEntry {
    int red, green, blue;
    int range, depth;
};

// The 8-bit forms of the starting colours; their floats are these / 255.
constexpr InitialEntry kInitialEntries[10] = {
    {220, 35, 48, 20, 89},  {179, 24, 35, 45, 77},   {126, 15, 24, 50, 65},  {116, 254, 255, 27, 77},
    {18, 213, 242, 20, 69}, {24, 95, 160, 27, 62},   {71, 60, 45, 20, 50},   {76, 55, 45, 30, 50},
    {237, 159, 106, 21, 50}, {187, 92, 54, 56, 70},
};

// The name has the form #rrggbb, so 220, 35, 48 gives #dc2330.
QString swatchStyle(const QColor& color) { return QStringLiteral("background:%1;").arg(color.name()); }

}  // namespace

// Shared end point of the edits in this group. It leaves out onParamChanged, which the other
// sections call, so no edit here starts a rebuild by itself. While suspendParamChanges is set,
// neither the modified flag nor the Apply button is touched.
void MainWindow::colorDepthChanged() {
    if (suspendParamChanges) return;
    modified = true;
    refreshColorDepthApplyState();
}

QWidget* MainWindow::buildColorDepthGroup(QWidget* parent) {
    auto* s = panel::makeSection(
        QStringLiteral("Color depth"), parent, false,
        QStringLiteral("<html>Assign depth by color: pick colors and push matching pixels toward a chosen depth. "
                       "Useful for SHO/HOO palettes where specific hues should sit nearer or farther.</html>"));
    ui.colorDepthGroup = s;
    s->setCheckable(true);
    QVBoxLayout* l = s->contentLayout();
    panel::addRows(s, kColorDepthRows, ui, [this] { colorDepthChanged(); }, &percentRefreshers);
    alignRowLabels(s);

    auto* header = new QHBoxLayout();
    header->setSpacing(4);
    const auto headerLabel = [s](const char* text) { return new QLabel(QString::fromUtf8(text), s); };
    QLabel* on = headerLabel("On");
    // The two fixed widths and the spacing of 4 follow the check box and swatch of the entry
    // lines, and the stretch of 1 on Range and Depth matches the two slider pairs. Change them
    // together or the headings drift off their columns.
    on->setFixedWidth(18);
    QLabel* col = headerLabel("Col");
    col->setFixedWidth(20);
    col->setAlignment(Qt::AlignCenter);
    QLabel* range = headerLabel("Range");
    range->setAlignment(Qt::AlignCenter);
    QLabel* depth = headerLabel("Depth");
    depth->setAlignment(Qt::AlignCenter);
    header->addWidget(on);
    header->addWidget(col);
    header->addWidget(range, 1);
    header->addWidget(depth, 1);
    l->addLayout(header);

    auto* entries = new QWidget(s);
    auto* entriesLayout = new QVBoxLayout(entries);
    entriesLayout->setContentsMargins(0, 0, 0, 0);
    entriesLayout->setSpacing(1);
    // The count has to agree with kInitialEntries and with the row array in ui.
    for (int i = 0; i < 10; ++i) {
        const InitialEntry& init = kInitialEntries[i];
        ColorDepthRowWidgets& row = ui.colorDepthRows[size_t(i)];
        // This member holds the entry's colour; the swatch style is only a picture of it, and the
        // settings key reads the member.
        row.color = QColor(init.red, init.green, init.blue);
        auto* line = new QHBoxLayout();
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        auto* check = new QCheckBox(entries);
        check->setFixedWidth(18);
        check->setToolTip(QStringLiteral("Enable this color-to-depth entry."));
        // The boxes are left unchecked, so an entry has no say until the user turns it on.
        connect(check, &QCheckBox::toggled, this, [this](bool) { colorDepthChanged(); });
        row.enabled = check;
        auto* swatch = new QPushButton(entries);
        swatch->setFixedSize(18, 18);
        swatch->setToolTip(QStringLiteral("Pick the color this entry maps to a depth."));
        swatch->setStyleSheet(swatchStyle(row.color));
        // Captures the index by value, since the row reference ends with this pass of the loop.
        connect(swatch, &QPushButton::clicked, this, [this, i] { pickColorDepthColor(i); });
        row.swatch = swatch;
        line->addWidget(check);
        line->addWidget(swatch);
        row.range = addColorDepthEntrySlider(
            line, entries, init.range,
            QStringLiteral("<html>Color range: how far a pixel's color may differ from the picked color and still "
                           "be matched.</html>"),
            &row.rangeEdit);
        row.depth = addColorDepthEntrySlider(
            line, entries, init.depth,
            QStringLiteral("<html>Depth assigned to pixels matching this color (0 = far, 1 = near).</html>"),
            &row.depthEdit);
        entriesLayout->addLayout(line);
    }
    l->addWidget(entries);

    auto* applyRow = new QHBoxLayout();
    applyRow->setContentsMargins(0, 2, 0, 0);
    applyRow->addStretch(1);
    ui.colorDepthApply = new QPushButton(QStringLiteral("Apply to preview"), s);
    ui.colorDepthApply->setToolTip(
        QStringLiteral("<html>Rebuild the depth map with these colors. Color depth is the slowest cue, so it is not "
                       "rebuilt while you adjust it.</html>"));
    // The only control in the group that goes through onParamChanged, the route by which changes
    // in the other sections take effect.
    connect(ui.colorDepthApply, &QPushButton::clicked, this, [this] { onParamChanged(); });
    ui.colorDepthCurrent = new QLabel(QStringLiteral("Current"), s);
    applyMutedStyle(ui.colorDepthCurrent, 11);
    ui.colorDepthCurrent->setToolTip(QStringLiteral("The depth map already reflects these colors."));
    applyRow->addWidget(ui.colorDepthApply);
    applyRow->addWidget(ui.colorDepthCurrent);
    l->addLayout(applyRow);

    // Unchecked before the connection below, so building the panel does not mark the document as
    // modified.
    s->setChecked(false);
    connect(s, &QGroupBox::toggled, this, [this](bool) { colorDepthChanged(); });
    refreshColorDepthApplyState();
    return s;
}

// Builds a number field and a slider that follow each other. Both get the initial value before any
// signal is connected, so creating a row reports no change. The caller receives the slider as the
// result and the field through editOut, which may be null.
QSlider* MainWindow::addColorDepthEntrySlider(QHBoxLayout* row, QWidget* container, int initial,
                                              const QString& tooltip, QLineEdit** editOut) {
    auto* edit = new QLineEdit(container);
    edit->setToolTip(tooltip);
    edit->setValidator(new QIntValidator(0, 100, edit));
    edit->setMaxLength(3);
    edit->setFixedWidth(34);
    edit->setAlignment(Qt::AlignRight);
    edit->setProperty("sliderEdit", true);
    edit->setText(QString::number(initial));
    auto* slider = new QSlider(Qt::Horizontal, container);
    slider->setRange(0, 100);
    slider->setValue(initial);
    slider->setToolTip(tooltip);
    slider->setMinimumWidth(40);
    connect(slider, &QSlider::valueChanged, this, [this, slider, edit](int v) {
        // Compares numbers, not text, so a field the user is still typing in is left alone: an
        // emptied field reads as 0 and "07" as 7, and neither is rewritten.
        if (edit->text().toInt() != v) {
            // setText does not emit textEdited, so the slider is not driven back; blocking also
            // keeps textChanged quiet.
            const bool wasBlocked = edit->blockSignals(true);
            edit->setText(QString::number(v));
            edit->blockSignals(wasBlocked);
        }
        // During a drag the field follows but nothing is reported until sliderReleased, which
        // gives one report per drag. Keyboard, wheel and typed changes are reported at once.
        if (!slider->isSliderDown()) colorDepthChanged();
    });
    connect(slider, &QSlider::sliderReleased, this, [this] { colorDepthChanged(); });
    // Reacts to typing only, not to the setText above. The slider then emits valueChanged if its
    // value really moved, and that reports the edit.
    connect(edit, &QLineEdit::textEdited, this,
            [slider](const QString& text) { slider->setValue(std::clamp(text.toInt(), 0, 100)); });
    auto* pair = new QHBoxLayout();
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(2);
    pair->addWidget(edit, 0);
    pair->addWidget(slider, 1);
    row->addLayout(pair, 1);
    if (editOut) *editOut = edit;
    return slider;
}

void MainWindow::pickColorDepthColor(int entry) {
    ColorDepthRowWidgets& row = ui.colorDepthRows[size_t(entry)];
    const QColor picked = Dialogs::getColor(row.color, this, QStringLiteral("Pick a color"));
    // An invalid colour means the dialog was cancelled, and the entry stays as it was.
    if (!picked.isValid()) return;
    row.color = picked;
    if (row.swatch) row.swatch->setStyleSheet(swatchStyle(picked));
    colorDepthChanged();
}

// Describes the settings that affect the result as one string, to be compared with
// colorDepthAppliedKey. With the sliders at 100, 100, 0 and 0 and just the first entry on at its
// starting values, it reads 100|100|0|0|0:#dc2330:20:89.
QString MainWindow::colorDepthSettingsKey() const {
    // An unchecked group and a weight of 0 both give "off", so edits made in that state do not
    // count as a difference.
    if (!ui.colorDepthGroup || !ui.colorDepthGroup->isChecked() || !ui.colorDepthWeight ||
        ui.colorDepthWeight->value() <= 0)
        return QStringLiteral("off");
    const auto value = [](const QSlider* slider) { return QString::number(slider ? slider->value() : 0); };
    QStringList tokens = {value(ui.colorDepthWeight), value(ui.colorDepthGamma), value(ui.colorDepthEdgeFade),
                          value(ui.colorDepthSmoothness)};
    for (size_t i = 0; i < ui.colorDepthRows.size(); ++i) {
        const ColorDepthRowWidgets& row = ui.colorDepthRows[i];
        // Entries that are off are left out, so changing their colour or sliders does not call for
        // a rebuild. The row index stays in the token, so the same entry in another row does count
        // as different.
        if (!row.enabled || !row.enabled->isChecked()) continue;
        tokens << QStringLiteral("%1:%2:%3:%4")
                      .arg(int(i))
                      .arg(row.color.name())
                      .arg(row.range ? row.range->value() : 0)
                      .arg(row.depth ? row.depth->value() : 0);
    }
    return tokens.join(QLatin1Char('|'));
}

void MainWindow::refreshColorDepthApplyState() {
    // The slider rows are connected before these two widgets exist, so a change may arrive while
    // they are still null.
    if (!ui.colorDepthApply || !ui.colorDepthCurrent) return;
    // Exactly one of the two is shown. Setting a value back to what was applied makes the keys
    // equal again and hides the button without a rebuild.
    const bool differs = depthInUse() && colorDepthSettingsKey() != colorDepthAppliedKey;
    ui.colorDepthApply->setVisible(differs);
    ui.colorDepthCurrent->setVisible(!differs);
}
