// The Depth and Shaping tabs: depth filters, image cues, the external depth
// map and the depth model. The colour-depth, narrowband and structure-depth
// groups are placed here by their own builders.
#include "mainwindow/main_window.h"
#include "mainwindow/pcontrol_panel.h"

#include "app/collapsible_group_box.h"
#include "app/slider_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using panel::RowSpec;
using W = ControlPanelWidgets;

namespace {

// As these rows have keys, addRows reads their limits from the parameters and not from the zeros
// here. The key has to name the parameter whose limits fit the slider in the last column.
const RowSpec kFilterRows[] = {
    {"Smoothness", "smoothness", 0.1, 0, 0, 0.1, 1, 80, false,
     "Spatial scale in pixels of the edge-aware depth smoothing; 0 disables it.", &W::smoothness},
    {"Edge preservation", "edgePreservation", 0.01, 0, 0, 0.01, 2, 50, true,
     "How strongly smoothing keeps depth edges on image edges: 0 blurs across edges, 1 preserves them. No effect "
     "when Smoothness is 0.",
     &W::edgePreservation},
    {"Depth gamma", "depthGamma", 0.01, 0, 0, 0.01, 2, 100, false,
     "Gamma on the normalised depth: above 1 pushes mid-depths back, below 1 pulls them forward.", &W::depthGamma},
};

const RowSpec kImageDepthRows[] = {
    {"Luminance weight", "luminanceWeight", 0.01, 0, 0, 0.01, 2, 100, true,
     "Weight of the brightness cue; brighter is nearer unless inverted.", &W::luminanceWeight},
    {"Structure weight", "structureWeight", 0.01, 0, 0, 0.01, 2, 50, true,
     "Weight of the local-contrast cue; detailed regions read as foreground.", &W::structureWeight},
    {"Structure scale", "structureScale", 0.1, 0, 0, 0.1, 1, 60, false,
     "Sigma in pixels of the high-pass that extracts the structure cue.", &W::structureScale},
    {"Landscape AI Depth", "aiDepthWeight", 0.01, 0, 0, 0.01, 2, 0, true,
     "Weight of a learned depth cue. Not for deep-sky images but for nightscapes and scenery under the sky; 0 is "
     "off. Blends with the Luminance, Structure and Narrowband cues. Needs \"qv_dmap.onnx\" next to the program.",
     &W::aiDepthWeight},
};

// Kept apart from kDepthMapRows because the Combine box goes between them, and addRows only
// appends to the end of a section.
const RowSpec kDepthMapBlendRow[] = {
    {"Blend", "depthMapBlend", 0.01, 0, 0, 0.01, 2, 100, true,
     "How strongly the external map overrides the computed depth: 0 ignores it, 1 uses it fully. No effect until "
     "a map is loaded.",
     &W::depthMapBlend},
};

// The keys and members say "painted", but these rows belong to the external map. Edge preservation
// has no row here; the map shares the one under Depth filters.
const RowSpec kDepthMapRows[] = {
    {"Smoothness", "paintedSmoothness", 0.1, 0, 0, 0.1, 1, 0, false,
     "Edge-aware smoothing in pixels of the external map before blending; 0 disables it. Uses the Edge "
     "preservation setting.",
     &W::paintedSmoothness},
    {"Gamma", "paintedGamma", 0.01, 0, 0, 0.01, 2, 100, false, "Gamma of the external map; 1 leaves it literal.",
     &W::paintedGamma},
};

const RowSpec kDepthModelRows[] = {
    {"Blend", "depthModelBlend", 0.01, 0, 0, 0.01, 2, 100, true,
     "How strongly the model overrides the computed depth: 1 is a full override, 0 ignores the model.",
     &W::depthModelBlend},
};

// Used by both the external map and the depth model, so a mode has the same index in each box:
// Normal is 0 and Screen is 5. Inserting or moving a name shifts the indexes in both.
QStringList blendModes() {
    return {QStringLiteral("Normal"), QStringLiteral("Lighten"), QStringLiteral("Darken"),
            QStringLiteral("Add"), QStringLiteral("Subtract"), QStringLiteral("Screen")};
}

}  // namespace

// Builds the page without a parent; buildControlPanel puts it into a scroll area, which then owns
// it. Every section follows the same order: create it, add its rows, set its starting state,
// connect, and place it last.
QWidget* MainWindow::buildDepthTab() {
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    // One callback serves the rows on this page. Unlike the colour-depth group, a change here goes
    // straight to onParamChanged.
    const std::function<void()> changed = [this] { onParamChanged(); };

    ui.depthFiltersSection = panel::makeSection(QStringLiteral("Depth filters"), page, false);
    panel::addRows(ui.depthFiltersSection, kFilterRows, ui, changed, &percentRefreshers);
    panel::placeSection(pageLayout, ui.depthFiltersSection, &imageControls);

    ui.imageDepthSection = panel::makeSection(
        QStringLiteral("Image depth"), page, false,
        QStringLiteral("<html>The main cues that read 3D from the image itself: brightness and local contrast. "
                       "Uncheck to drop them entirely.</html>"));
    {
        CollapsibleGroupBox* s = ui.imageDepthSection;
        s->setCheckable(true);
        panel::addRows(s, kImageDepthRows, ui, changed, &percentRefreshers);
        // Follows addRows, which creates the slider stored in ui.aiDepthWeight.
        refreshAiDepthWeight();
        alignRowLabels(s);
        ui.invertDepth = panel::addCheck(
            s->contentLayout(), s, QStringLiteral("Invert depth (swap near / far)"), false,
            QStringLiteral("<html>Flips the depth order so bright and detailed regions become far.</html>"));
        connect(ui.invertDepth, &QCheckBox::toggled, this, [this](bool) { onParamChanged(); });
        // Checked before toggled is connected, so the starting state is not taken for an edit.
        s->setChecked(true);
        connect(s, &QGroupBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::placeSection(pageLayout, s, &imageControls);
    }
    panel::placeSection(pageLayout, buildNarrowbandGroup(page), &imageControls);

    // Takes the spare height, so the sections stay together at the top when the panel is taller
    // than the page.
    pageLayout->addStretch(1);
    return page;
}

// Sections are placed in reading order: colour depth, external map, structure depth and depth
// model. The external map is the one section made here with the collapsed-at-first-start flag.
QWidget* MainWindow::buildShapingTab() {
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    const std::function<void()> changed = [this] { onParamChanged(); };

    // This group handles its own changes and waits for its Apply button, while the sections built
    // below call onParamChanged directly.
    panel::placeSection(pageLayout, buildColorDepthGroup(page), &imageControls);
    ui.depthMapSection = panel::makeSection(
        QStringLiteral("External depth map"), page, true,
        QStringLiteral("<html>Load a hand-edited or externally produced greyscale depth map and blend it over the "
                       "computed depth (white = nearest).</html>"));
    {
        CollapsibleGroupBox* s = ui.depthMapSection;
        QVBoxLayout* l = s->contentLayout();
        s->setCheckable(true);
        ui.depthMapLabel = new QLabel(QStringLiteral("Current: None"), s);
        // A fixed grey, independent of the theme; restyleMutedLabels does not touch this label.
        ui.depthMapLabel->setStyleSheet(QStringLiteral("color:#888;"));
        // By default a label guesses the format, and a name that looks like markup would be
        // rendered instead of shown as it is.
        ui.depthMapLabel->setTextFormat(Qt::PlainText);  // a file name
        l->addWidget(ui.depthMapLabel);
        auto* buttons = new QHBoxLayout();
        ui.depthMapView = new QPushButton(QStringLiteral("View"), s);
        ui.depthMapView->setToolTip(QStringLiteral("Show the loaded depth map, as loaded."));
        ui.depthMapLoad = new QPushButton(QStringLiteral("Load..."), s);
        ui.depthMapLoad->setToolTip(QStringLiteral(
            "Load a grayscale depth-map image (white = nearest). Its pixels are stored in the project, so the "
            "project keeps working if the file moves."));
        ui.depthMapClear = new QPushButton(QStringLiteral("Clear"), s);
        ui.depthMapClear->setToolTip(QStringLiteral("Remove the loaded depth map."));
        connect(ui.depthMapView, &QPushButton::clicked, this, &MainWindow::viewDepthMap);
        connect(ui.depthMapLoad, &QPushButton::clicked, this, &MainWindow::loadDepthMap);
        connect(ui.depthMapClear, &QPushButton::clicked, this, &MainWindow::clearDepthMap);
        buttons->addWidget(ui.depthMapView);
        buttons->addStretch(1);
        buttons->addWidget(ui.depthMapLoad);
        buttons->addWidget(ui.depthMapClear);
        l->addLayout(buttons);
        auto* line = new QFrame(s);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        l->addWidget(line);
        // Needs the label and both buttons to exist, because it also decides whether View and
        // Clear are enabled.
        refreshDepthMapLabel();
        // From here the order of calls is the order on screen: Blend, Combine, then Smoothness and
        // Gamma.
        panel::addRows(s, kDepthMapBlendRow, ui, changed, &percentRefreshers);
        ui.depthMapCombine = panel::addComboLine(
            l, s, QStringLiteral("Combine"), blendModes(),
            QStringLiteral("<html>How the map combines with the current depth before Blend is applied: "
                           "<b>Normal</b> replaces, <b>Lighten</b> keeps the nearer, <b>Darken</b> the farther, "
                           "<b>Add</b> and <b>Subtract</b> push nearer or farther, <b>Screen</b> pulls forward "
                           "without clipping.</html>"));
        // qOverload selects the signal that carries the index, as some Qt versions have a second
        // one with the text. The box is already filled, so choosing the first item caused no call.
        connect(ui.depthMapCombine, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this](int) { onParamChanged(); });
        panel::addRows(s, kDepthMapRows, ui, changed, &percentRefreshers);
        // The section starts switched off, so loading or adjusting a map is separate from letting
        // it take part. Set before the connection, it raises no change.
        s->setChecked(false);
        connect(s, &QGroupBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::placeSection(pageLayout, s, &imageControls);
    }
    panel::placeSection(pageLayout, buildStructureDepthGroup(page), &imageControls);

    ui.depthModelSection = panel::makeSection(
        QStringLiteral("Depth Modeling"), page, false,
        QStringLiteral("<html>Composite the depth model produced in the depth editor over the computed depth. "
                       "Unchecking drops it without losing the sculpted model.</html>"));
    {
        CollapsibleGroupBox* s = ui.depthModelSection;
        QVBoxLayout* l = s->contentLayout();
        s->setCheckable(true);
        // Starts switched on, unlike the external map, and before its handler is connected further
        // down.
        s->setChecked(true);
        auto* first = new QHBoxLayout();
        ui.depthModelStatus = new QLabel(QStringLiteral("No depth model."), s);
        ui.depthModelStatus->setStyleSheet(QStringLiteral("color:#808090;"));
        ui.editDepthMap = new QPushButton(QStringLiteral("Edit depth map..."), s);
        ui.editDepthMap->setToolTip(QStringLiteral(
            "<html>Opens the depth-modeling editor to reshape regions of the computed depth. On <b>Update</b> the "
            "result becomes the internal depth model.</html>"));
        first->addWidget(ui.depthModelStatus, 1);
        first->addStretch(1);
        first->addWidget(ui.editDepthMap);
        connect(ui.editDepthMap, &QPushButton::clicked, this, &MainWindow::openDepthEditor);
        l->addLayout(first);
        ui.depthModelBlendMode = panel::addComboLine(
            l, s, QStringLiteral("Blend mode"), blendModes(),
            QStringLiteral("<html>How the model combines with the computed depth before the blend amount; applied "
                           "after the external depth map.</html>"));
        // Connected only after the list is filled, for the same reason as the Combine box of the
        // external map.
        connect(ui.depthModelBlendMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this](int) { onParamChanged(); });
        panel::addRows(s, kDepthModelRows, ui, changed, &percentRefreshers);
        connect(s, &QGroupBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::placeSection(pageLayout, s, &imageControls);
    }

    pageLayout->addStretch(1);
    return page;
}

// Brings the label and buttons in line with the document, so it has to run again after
// doc.externalDepth or its name changes. Before the Shaping tab is built it returns without doing
// anything.
void MainWindow::refreshDepthMapLabel() {
    if (!ui.depthMapLabel) return;
    // A map counts as loaded only when both sides are above zero; a default or cleared image with
    // a zero side counts as none.
    const bool loaded = doc.externalDepth.width > 0 && doc.externalDepth.height > 0;
    // The name appears only if there is both a map and a name, whereas View and Clear depend on
    // the map alone.
    ui.depthMapLabel->setText(QStringLiteral("Current: ") +
                              (loaded && !doc.externalDepthName.isEmpty() ? doc.externalDepthName : QStringLiteral("None")));
    if (ui.depthMapView) ui.depthMapView->setEnabled(loaded);
    if (ui.depthMapClear) ui.depthMapClear->setEnabled(loaded);
}
