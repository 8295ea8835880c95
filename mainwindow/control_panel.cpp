// The left pane: five tabs of collapsible sections. Each tab has its own
// builder; this file holds the frame, the shared row builders and the
// helpers the tabs call into the rest of the window.
#include "mainwindow/main_window.h"
#include "mainwindow/pcontrol_panel.h"

#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "app/slider_rows.h"
#include "app/theme_manager.h"
#include "engine/params.h"
#include "mainwindow/panel_wheel_guard.h"
#include "mainwindow/slider_row_rules.h"

#include <QApplication>
#include <QFrame>
#include <QScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace panel {

// Creates one slider row per spec and stores the widgets in ui through the member pointers of the
// spec. Rows appear in table order below whatever the section already holds, so the order of calls
// decides the layout. The change callback and the refresher list are passed on to the row builder.
void addRows(CollapsibleGroupBox* section, std::span<const RowSpec> rows, ControlPanelWidgets& ui,
             const std::function<void()>& onChange, std::vector<std::function<void()>>* refreshers) {
    for (const RowSpec& row : rows) {
        int minimum = row.minimum;
        int maximum = row.maximum;
        // A row with a parameter key takes its limits from that parameter, and the limits in the
        // table are ignored. Only rows without a key use their own.
        if (row.key) {
            minimum = paramSliderMinimum(row.key, row.rangeScale);
            maximum = paramSliderMaximum(row.key, row.rangeScale);
        }
        QLineEdit* edit = nullptr;
        QString tip = QString::fromUtf8(row.tooltip);
        // Tips are shown as rich text unless they start with "plain:", whose six characters are
        // cut off: "plain:a < b" becomes "a < b". An empty tip also reaches the removal, which
        // does nothing to it.
        if (!tip.isEmpty() && !tip.startsWith(QLatin1String("plain:")))
            tip = QStringLiteral("<html>") + tip + QStringLiteral("</html>");
        else
            tip.remove(0, 6);
        QSlider* slider = addFloatRow(section->contentLayout(), QString::fromUtf8(row.label), minimum, maximum,
                                      row.start, row.scale, row.decimals, section, onChange, row.percent,
                                      refreshers, tip, nullptr, &edit);
        // The slider member pointer is required, since it is used without a test. The edit pointer
        // may be null, and then the edit field is not recorded.
        ui.*row.slider = slider;
        if (row.edit) ui.*row.edit = edit;
    }
}

CollapsibleGroupBox* makeSection(const QString& title, QWidget* parent, bool collapsedAtFirstStart,
                                 const QString& tooltip) {
    auto* box = new CollapsibleGroupBox(title, parent, collapsedAtFirstStart, true);
    if (!tooltip.isEmpty()) box->setToolTip(tooltip);
    return box;
}

// Label and combo share the tooltip, and the combo takes the spare width. Items are filled in
// before the combo is returned, so a handler the caller connects afterwards does not see the
// selection of the first item as a change.
QComboBox* addComboLine(QVBoxLayout* layout, QWidget* parent, const QString& label, const QStringList& items,
                        const QString& tooltip) {
    auto* line = new QHBoxLayout();
    auto* name = new QLabel(label, parent);
    auto* combo = new QComboBox(parent);
    combo->addItems(items);
    if (!tooltip.isEmpty()) {
        name->setToolTip(tooltip);
        combo->setToolTip(tooltip);
    }
    line->addWidget(name);
    line->addWidget(combo, 1);
    layout->addLayout(line);
    return combo;
}

QCheckBox* addCheck(QVBoxLayout* layout, QWidget* parent, const QString& text, bool checked,
                    const QString& tooltip) {
    auto* box = new QCheckBox(text, parent);
    // Done before the caller can connect to the box, so the starting state raises no change.
    box->setChecked(checked);
    if (!tooltip.isEmpty()) box->setToolTip(tooltip);
    layout->addWidget(box);
    return box;
}

// Call this after the section has its rows, as the tab builders do, because the labels are aligned
// here once. Passing null for imageControls places the section without adding it to that list.
void placeSection(QVBoxLayout* page, QWidget* section, std::vector<QWidget*>* imageControls) {
    alignRowLabels(section);
    page->addWidget(section);
    if (imageControls) imageControls->push_back(section);
}

QLabel* addNote(QVBoxLayout* layout, QWidget* parent, const QString& text, const QString& style) {
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    if (!style.isEmpty()) note->setStyleSheet(style);
    layout->addWidget(note);
    return note;
}

}  // namespace panel

QWidget* MainWindow::buildControlPanel() {
    auto* panelWidget = new QWidget(this);
    panelWidget->setObjectName(QStringLiteral("controlPanel"));
    panelWidget->setMinimumWidth(20);
    auto* layout = new QVBoxLayout(panelWidget);
    layout->setContentsMargins(6, 6, 6, 6);
    ui.tabs = new QTabWidget(panelWidget);

    // Pairs a builder with its tab texts. The order of the table is the order of the tabs, and the
    // tooltip loop and the starting index below both depend on it.
    struct Tab {
        QWidget* (MainWindow::*build)();
        const char* title;
        const char* tooltip;
    };
    static const Tab kTabs[] = {
        {&MainWindow::buildStarsTab, "Stars",
         "Detect or generate the star layer and place it in depth, separately from the nebula / galaxy structure."},
        {&MainWindow::buildDepthTab, "Depth",
         "Build the depth map from image cues: brightness, local structure, and narrowband channel balance."},
        {&MainWindow::buildShapingTab, "Shaping",
         "Shape the depth: object distance, hand-painted depth model, color-based depth, and an external depth map."},
        {&MainWindow::buildParallaxTab, "Parallax",
         "Stereo output (anaglyph / side-by-side) and the parallax-motion (wiggle) animation."},
        {&MainWindow::buildPostTab, "Post",
         "Adjustments are applied to the final 2D color before the stereo / anaglyph step, so the anaglyph colors "
         "stay correct."},
    };
    for (const Tab& tab : kTabs) {
        // Builders return pages without a parent; the scroll area takes ownership of the page, and
        // the tab widget that of the scroll area.
        QWidget* page = (this->*tab.build)();
        // A tab taller than the screen scrolls inside the panel instead of
        // growing the window past it.
        auto* scroller = new QScrollArea;
        scroller->setWidget(page);
        // Lets the page follow the width of the panel; otherwise it would keep its own size inside
        // the scroll area.
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        ui.tabs->addTab(scroller, QString::fromUtf8(tab.title));
    }
    for (int i = 0; i < ui.tabs->count(); ++i) ui.tabs->setTabToolTip(i, QString::fromUtf8(kTabs[i].tooltip));
    // Opens on Depth, the second entry of the table.
    ui.tabs->setCurrentIndex(1);
    layout->addWidget(ui.tabs, 1);
    new PanelWheelGuard(panelWidget);
    // Comes after the tab builders, which create the controls and fill imageControls; the panel
    // starts with them disabled.
    setImageControlsEnabled(false);
    return panelWidget;
}

void MainWindow::refreshPercentRows() {
    for (const auto& refresh : percentRefreshers) refresh();
}

void MainWindow::applyMutedStyle(QWidget* widget, int pixelSize) {
    if (!widget) return;
    widget->setStyleSheet(mutedLabelStyle(paletteIsDark(palette()), pixelSize));
}

void MainWindow::restyleMutedLabels() {
    // The signal comes before the window has taken the new palette.
    const QString muted = mutedLabelStyle(paletteIsDark(QApplication::palette()), 11);
    if (ui.colorDepthCurrent) ui.colorDepthCurrent->setStyleSheet(muted);
    // A hint showing a coloured result keeps its colour.
    if (ui.objectStatus) {
        // Only a style equal to the muted one for the dark or the light theme is replaced. The
        // size 11 has to match the one used when the label was styled, or the comparison fails and
        // the label keeps the old theme's colour.
        const QString style = ui.objectStatus->styleSheet();
        if (style == mutedLabelStyle(true, 11) || style == mutedLabelStyle(false, 11))
            ui.objectStatus->setStyleSheet(muted);
    }
}

void MainWindow::reportRenderProgress(int percent, const QString& text) {
    // An installed callback takes the report instead of the status bar, which shows the text alone
    // and drops the percentage.
    if (renderProgress) {
        renderProgress(percent, text);
        return;
    }
    statusBar()->showMessage(text);
    // Draws at once. A plain update would wait for the event loop, which does not run while a
    // render occupies this thread.
    statusBar()->repaint();
}

void MainWindow::updatePostControls() {
    // Needs an image as well as the switch. The null tests allow calls before the Post tab has
    // been built.
    const bool on = hasImage() && ui.postEnabled && ui.postEnabled->isChecked();
    if (ui.toneSection) ui.toneSection->setEnabled(on);
    if (ui.colorSection) ui.colorSection->setEnabled(on);
}
