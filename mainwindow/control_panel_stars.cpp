// The Stars tab: star separation, detection, star depth with the real-depth
// sub-group, profiling and synthetic stars, with the handlers that do more
// than schedule a render.
#include "mainwindow/main_window.h"
#include "mainwindow/pcontrol_panel.h"

#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "app/slider_rows.h"
#include "mainwindow/slider_row_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using panel::RowSpec;
using W = ControlPanelWidgets;

namespace {

// Rows without a parameter key give their own limits as slider positions in the fourth and fifth
// columns. Threshold runs from 20 to 150 at a scale of 0.1, so from 2.0 to 15.0 starting at 2.0;
// Min brightness runs from 0.00 to 0.50 starting at 0.10. Min brightness also names a field for
// its text box, because buildStarsTab replaces the text there at zero.
const RowSpec kDetectionRows[] = {
    {"Threshold", nullptr, 0, 20, 150, 0.1, 1, 20, false,
     "Detection threshold in sigma above the background. Lower catches fainter stars; 2.0 is the lowest floor "
     "available, not an off switch. This and Min brightness are two floors on the same detection: the higher one "
     "wins.",
     &W::threshold},
    {"Min brightness", nullptr, 0, 0, 50, 0.01, 2, 10, false,
     "Minimum peak brightness of a detection. Raises the floor so noise specks are not counted; at <b>Any</b> (0) "
     "there is no floor.",
     &W::minBrightness, &W::minBrightnessEdit},
    {"Max star radius", nullptr, 0, 3, 500, 1, 0, 50, false,
     "Largest blob radius in pixels. Rejects larger blobs so nebulosity stays out of the star layer. Not used with "
     "AI star separation.",
     &W::maxStarRadius},
    {"Remove companions", "starCompanionWipe", 0.01, 0, 0, 0.01, 2, 0, true,
     "Erases fainter stars detected as part of a bright star's glow, filling them with the glow beneath. 0 keeps "
     "every star, 1 keeps only the brightest of each clump.",
     &W::companionWipe},
};

// Its own table so that the Split merged stars checkbox can come before it. Positions 10 to 200 at
// a scale of 0.1 give 1.0 to 20.0 pixels, starting at 6.0.
const RowSpec kBackgroundRow[] = {
    {"Background scale", nullptr, 0, 10, 200, 0.1, 1, 60, false,
     "Scale in pixels of the background model subtracted before detection. Larger follows smoother, broader "
     "gradients. Not used with AI star separation.",
     &W::backgroundScale},
};

// All five rows read as fractions with two decimals, so Star plane starts at 90 * 0.01 = 0.90.
// Foreground pop has no parameter key and therefore spells out its range of 0 to 100, which is
// 0.00 to 1.00.
const RowSpec kStarDepthRows[] = {
    {"Star plane", "starPlane", 0.01, 0, 0, 0.01, 2, 90, true,
     "The depth plane the stars sit on; higher is nearer.", &W::starPlane},
    {"Star spread", "starDepthRange", 0.01, 0, 0, 0.01, 2, 60, true,
     "How much depth the stars span around the plane in Brightness or Scattered mode; 0 puts all on the plane.",
     &W::starSpread},
    {"Star floatation", "starFloatation", 0.01, 0, 0, 0.01, 2, 100, true,
     "How strongly stars are pulled to the star plane: 0 disables the star layer, 1 puts stars exactly on the "
     "plane.",
     &W::starFloatation},
    {"Foreground pop", nullptr, 0, 0, 100, 0.01, 2, 0, true,
     "Lifts the stars toward the viewer so they sit in front of the nebula or galaxy structure.",
     &W::foregroundPop},
    {"Occultation threshold", "starOcclusion", 0.01, 0, 0, 0.01, 2, 0, true,
     "Stars nearer than this are always drawn, so 0 disables occultation; stars behind the structure are hidden "
     "only over covered pixels. Needs Star floatation above 0; most useful with catalogue distances.",
     &W::starOcclusion},
};

// Kept out of kStarDepthRows because this row belongs inside the real-depth group and is built by
// hand there. The start position 100 is 1.00, which leaves depth offsets unamplified.
const RowSpec kExaggerationRow[] = {
    {"Depth exaggeration", "starDepthExaggeration", 0.01, 0, 0, 0.01, 2, 100, false,
     "Amplifies each matched star's depth offset; 1.0 = true relative depths. Most useful with the Absolute "
     "scale.",
     &W::depthExaggeration},
};

// resetStarProfiling writes the same start position, 100 or 1.00, into both sliders, so the two
// places must be changed together.
const RowSpec kProfilingRows[] = {
    {"Star glow", "starEdgeGlow", 0.01, 0, 0, 0.01, 2, 100, false, "How far the soft halo reaches outward.",
     &W::starGlow, &W::starGlowEdit},
    {"Star softness", "starEdgeSoftness", 0.01, 0, 0, 0.01, 2, 100, false, "How smoothly the rim fades.",
     &W::starSoftness, &W::starSoftnessEdit},
};

// Limiting magnitude starts at 150 * 0.1 = 15.0 and Star size at 15 * 0.1 = 1.5 pixels. Faint star
// boost starts at 0, the setting that leaves the brightness curve alone.
const RowSpec kSyntheticRows[] = {
    {"Limiting magnitude", "starLimitMag", 0.1, 0, 0, 0.1, 1, 150, false,
     "Faintest catalogue G magnitude included; higher is denser and slower.", &W::limitMagnitude},
    {"Star brightness", "starBrightness", 0.01, 0, 0, 0.01, 2, 100, false,
     "Flux gain of the synthetic stars, which carry no image flux of their own.", &W::starBrightness},
    {"Star size", "starFwhm", 0.1, 0, 0, 0.1, 1, 15, false, "Core size (about the FWHM, in working pixels).",
     &W::starSize},
    {"Faint star boost", "starFaintBoost", 0.1, 0, 0, 0.1, 1, 0, false,
     "At 0 faint stars keep their physically true brightness; higher gamma-compresses the brightness curve so "
     "faint stars are lifted more than bright ones, without reordering them.",
     &W::faintBoost},
};

const char kKeepTip[] =
    "<html>Keep some unmatched stars although <b>Omit</b> is chosen, so a star the catalogue misses leaves no "
    "hole. The amount counts or shares the unmatched stars of this image. <b>brightest</b> keeps the top N by "
    "peak; <b>balanced</b> spends 30% of N on the brightest and samples the other 70% across the depth range in "
    "proportion to how the stars populate it. Kept stars are always placed by brightness. Unchecked, every "
    "unmatched star is omitted.</html>";

}  // namespace

// Builds the page from top to bottom and returns it without a parent for the caller to own. Start
// values are set before the signals are connected, because several handlers touch controls that
// are created further down. The separation checkbox and the sections are all added to
// imageControls.
QWidget* MainWindow::buildStarsTab() {
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    const std::function<void()> changed = [this] { onParamChanged(); };

    ui.starSeparation = panel::addCheck(
        pageLayout, page, QStringLiteral("Star separation"), true,
        QStringLiteral("<html>Detect or generate the stars and treat them as a separate depth layer floating over "
                       "the structure. Switches every section below on or off; off keeps the stars flattened "
                       "into the image.</html>"));
    connect(ui.starSeparation, &QCheckBox::toggled, this, &MainWindow::onStarSeparationToggled);
    imageControls.push_back(ui.starSeparation);

    // Star detection.
    ui.starDetectionSection = panel::makeSection(
        QStringLiteral("Star detection"), page, true,
        QStringLiteral("<html>How stars are found. <b>Threshold</b> and <b>Min brightness</b> apply however the "
                       "stars are separated, including the AI layer; <b>Max star radius</b> and <b>Background "
                       "scale</b> belong to classical detection and grey out while AI star separation is "
                       "on.</html>"));
    {
        CollapsibleGroupBox* s = ui.starDetectionSection;
        panel::addRows(s, kDetectionRows, ui, changed, &percentRefreshers);
        ui.clusterSplit = panel::addCheck(
            s->contentLayout(), s, QStringLiteral("Split merged stars"), true,
            QStringLiteral("<html>Splits groups of similar stars that detection welded into one, so each gets its "
                           "own depth and catalogue match. On by default and recommended; off reproduces older "
                           "renders.</html>"));
        connect(ui.clusterSplit, &QCheckBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::addRows(s, kBackgroundRow, ui, changed, &percentRefreshers);
        // Shows the word Any in place of a number at zero. Qt runs slots in the order of
        // connection, so connecting this after addRows lets the word replace whatever text the row
        // itself writes on the same signal.
        const auto showAny = [this] {
            if (ui.minBrightness->value() == 0) ui.minBrightnessEdit->setText(QStringLiteral("Any"));
        };
        connect(ui.minBrightness, &QSlider::valueChanged, this, showAny);
        // Needed as well as valueChanged: typing 0 when the slider is already at 0 changes no
        // value, and the typed text would otherwise stay in the box.
        connect(ui.minBrightnessEdit, &QLineEdit::editingFinished, this, showAny);
        panel::placeSection(pageLayout, s, &imageControls);
    }

    // Star depth.
    ui.starDepthSection = panel::makeSection(QStringLiteral("Star depth"), page, false);
    {
        CollapsibleGroupBox* s = ui.starDepthSection;
        QVBoxLayout* l = s->contentLayout();
        aiSeparationTip = QStringLiteral(
            "<html>An AI model separates the star layer first, so detection runs on a stars-only image. On by "
            "default and recommended. Needs a model (set in the preferences; one ships with the program); falls "
            "back to classical detection when no model is available.</html>");
        ui.aiStarSeparation = panel::addCheck(l, s, QStringLiteral("AI Star separation"), true, aiSeparationTip);
        connect(ui.aiStarSeparation, &QCheckBox::toggled, this, [this](bool) {
            updateStarSeparationControls();
            updateStatusPanel();
            onParamChanged();
        });
        // The order of the entries is a contract: onStarDepthModelChanged tests for index 3, Real
        // Star depth, and falls back to index 2, Scattered. Inserting an entry would shift both.
        ui.starDepthModel = panel::addComboLine(
            l, s, QStringLiteral("Depth model"),
            {QStringLiteral("Flat"), QStringLiteral("Brightness"), QStringLiteral("Scattered"),
             QStringLiteral("Real Star depth")},
            QStringLiteral("<html><b>Flat</b>: all stars on the plane. <b>Brightness</b>: brighter is nearer. "
                           "<b>Scattered</b>: random depth. <b>Real Star depth</b>: depth from the real star "
                           "distance; needs the image located in the sky and the catalogue; unmatched stars fall "
                           "back to Scattered.</html>"));
        // Selected before the connection, since the handler refreshes the catalogue status, whose
        // label is only created further down.
        ui.starDepthModel->setCurrentIndex(2);
        connect(ui.starDepthModel, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &MainWindow::onStarDepthModelChanged);
        panel::addRows(s, kStarDepthRows, ui, changed, &percentRefreshers);

        // Built by hand and not from a table, because its text box shows a word at 0 and accepts
        // that word as input, and because a drag should announce only its final value.
        ui.maxStars = makeSliderRow(
            l, QStringLiteral("Max stars"), 0, 1000, 0, s, &ui.maxStarsEdit, 5,
            QStringLiteral("<html>Draw only the brightest this many of the detected stars; leftmost is <b>All</b> "
                           "(no cap). A second stage, not a second detector: capped stars stay in the "
                           "detected-stars table marked \"(not rendered)\". No effect with the Flat model.</html>"));
        showMaxStarsValue();
        // During a drag only the text follows the slider, and sliderReleased announces the result,
        // so going from 0 to 300 causes one change and not hundreds. Keyboard steps and typed
        // values arrive with the slider not held down and are announced at once.
        connect(ui.maxStars, &QSlider::valueChanged, this, [this](int) {
            dropHeldValue(ui.maxStars);
            showMaxStarsValue();
            if (!ui.maxStars->isSliderDown()) onParamChanged();
        });
        connect(ui.maxStars, &QSlider::sliderReleased, this, &MainWindow::onParamChanged);
        connect(ui.maxStarsEdit, &QLineEdit::editingFinished, this, &MainWindow::onMaxStarsTyped);
        alignRowLabels(s);

        ui.realDepthGroup = new QGroupBox(QStringLiteral("Real depth stars"), s);
        auto* g = new QVBoxLayout(ui.realDepthGroup);
        ui.unmatchedStars = panel::addComboLine(
            g, ui.realDepthGroup, QStringLiteral("Unmatched stars"),
            {QStringLiteral("Scattered"), QStringLiteral("Brightness"), QStringLiteral("Omit")},
            QStringLiteral("<html>In Real Star depth mode, what happens to stars without a catalogue match: random "
                           "depth, brightness depth, or not painted.</html>"));
        // Index 2 is Omit, the only choice under which keeping some unmatched stars has a meaning,
        // so the row is hidden for the others.
        connect(ui.unmatchedStars, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
            ui.keepRow->setVisible(index == 2);
            onParamChanged();
        });

        ui.keepRow = new QWidget(ui.realDepthGroup);
        auto* k = new QHBoxLayout(ui.keepRow);
        k->setContentsMargins(0, 0, 0, 0);
        const QString keepTip = QString::fromUtf8(kKeepTip);
        ui.keep = new QCheckBox(QStringLiteral("Keep"), ui.keepRow);
        ui.keep->setChecked(true);
        ui.keepPick = new QComboBox(ui.keepRow);
        ui.keepPick->addItems({QStringLiteral("brightest"), QStringLiteral("balanced")});
        // A stored value of 1 selects balanced; any other value, including an unexpected one,
        // falls back to brightest.
        ui.keepPick->setCurrentIndex(doc.params.starCatalogKeepPick == 1 ? 1 : 0);
        ui.keepAmount = new QDoubleSpinBox(ui.keepRow);
        // Reports a typed amount once it is finished, so entering 250 does not also announce 2 and
        // 25.
        ui.keepAmount->setKeyboardTracking(false);
        // Caps the width at what the largest count, 100000, needs, plus 30 pixels for the frame
        // and arrows. The font is measured so that the cap follows the user's text size.
        ui.keepAmount->setMaximumWidth(QFontMetrics(ui.keepAmount->font()).horizontalAdvance(QStringLiteral("100000")) + 30);
        ui.keepUnit = new QComboBox(ui.keepRow);
        ui.keepUnit->addItems({QStringLiteral("stars"), QStringLiteral("%")});
        // The combo order is the reverse of the stored flag: a nonzero metric means a star count,
        // at index 0, and zero means a percentage, at index 1. It must be set before
        // reRangeKeepAmount, which reads the index.
        ui.keepUnit->setCurrentIndex(doc.params.starCatalogKeepMetric != 0 ? 0 : 1);
        // The casts are required because a braced list in a range-based for must have elements of
        // one type, and these are four different widget classes.
        for (QWidget* w : {static_cast<QWidget*>(ui.keep), static_cast<QWidget*>(ui.keepPick),
                           static_cast<QWidget*>(ui.keepAmount), static_cast<QWidget*>(ui.keepUnit)}) {
            w->setToolTip(keepTip);
            k->addWidget(w);
        }
        k->addStretch(1);
        g->addWidget(ui.keepRow);
        // These three calls set up the state that the handlers below maintain afterwards. Without
        // them the amount box would keep Qt's default range and the Keep row would show under
        // Scattered until the first change.
        reRangeKeepAmount();
        applyKeepRowEnable();
        ui.keepRow->setVisible(ui.unmatchedStars->currentIndex() == 2);
        connect(ui.keep, &QCheckBox::toggled, this, [this](bool) {
            applyKeepRowEnable();
            onParamChanged();
        });
        connect(ui.keepPick, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { onParamChanged(); });
        connect(ui.keepAmount, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                [this](double) { onParamChanged(); });
        // The box must hold an amount of the new unit before the change is announced; otherwise
        // 250 stars would for a moment stand beside the percent sign.
        connect(ui.keepUnit, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
            reRangeKeepAmount();
            onParamChanged();
        });

        ui.distanceScale = panel::addComboLine(
            g, ui.realDepthGroup, QStringLiteral("Distance scale"),
            {QStringLiteral("Relative"), QStringLiteral("Absolute")},
            QStringLiteral("<html><b>Relative</b> pins the nearest matched star to the front and the farthest to "
                           "the back (per image); <b>Absolute</b> maps distances onto a fixed scale (faithful, "
                           "subtler).</html>"));
        connect(ui.distanceScale, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { onParamChanged(); });

        // The exaggeration row goes into the group, not the section.
        for (const RowSpec& row : kExaggerationRow) {
            // The row's member pointer decides which ui field receives the new slider, here
            // ui.depthExaggeration. The limits are looked up from the parameter key and the range
            // factor, so the table holds no copy of them.
            ui.*row.slider = addFloatRow(g, QString::fromUtf8(row.label), paramSliderMinimum(row.key, row.rangeScale),
                                         paramSliderMaximum(row.key, row.rangeScale), row.start, row.scale,
                                         row.decimals, ui.realDepthGroup, changed, false, nullptr,
                                         QStringLiteral("<html>") + QString::fromUtf8(row.tooltip) +
                                             QStringLiteral("</html>"));
        }
        ui.catalogDepthStatus = new QLabel(ui.realDepthGroup);
        ui.catalogDepthStatus->setWordWrap(true);
        ui.catalogDepthStatus->setStyleSheet(QStringLiteral("color: #6fcf6f;"));
        // A word-wrapped label gets taller as it gets narrower, so the policy must tell the layout
        // that height depends on width, or long status text could be cut off.
        QSizePolicy statusPolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        statusPolicy.setHeightForWidth(true);
        ui.catalogDepthStatus->setSizePolicy(statusPolicy);
        // Reserves two lines even for short text, so the rows below move less when the message
        // changes.
        ui.catalogDepthStatus->setMinimumHeight(2 * QFontMetrics(ui.catalogDepthStatus->font()).lineSpacing());
        g->addWidget(ui.catalogDepthStatus);
        ui.locateInSky = new QPushButton(QStringLiteral("Locate in the Sky..."), ui.realDepthGroup);
        ui.locateInSky->setToolTip(QStringLiteral(
            "<html>This image has no sky-coordinates information yet. Locate it in the sky so real star distances "
            "can be used.</html>"));
        g->addWidget(ui.locateInSky);
        alignRowLabels(ui.realDepthGroup);
        // Hidden to match the Scattered model chosen above, which makes no use of catalogue
        // distances.
        ui.realDepthGroup->hide();
        l->addWidget(ui.realDepthGroup);
        // Its rows were lined up before the group came, apart from the group's.
        pageLayout->addWidget(s);
        imageControls.push_back(s);
    }

    // Advanced Star Profiling.
    ui.starProfilingSection = panel::makeSection(
        QStringLiteral("Advanced Star Profiling"), page, true,
        QStringLiteral("<html>Master switch for star profiling: on gives each star a soft feathered rim, off leaves "
                       "hard-edged, tightly clipped stars.</html>"));
    {
        CollapsibleGroupBox* s = ui.starProfilingSection;
        // The section's title checkbox is the profiling switch itself. It is ticked before toggled
        // is connected, so that building the page announces nothing.
        s->setCheckable(true);
        s->setChecked(true);
        panel::addNote(s->contentLayout(), s,
                       QStringLiteral("Normally these parameters don't need to be changed. Modify them only when "
                                      "stars look too harsh or too soft."),
                       QStringLiteral("font-style: italic; color: palette(text);"));
        panel::addRows(s, kProfilingRows, ui, changed, &percentRefreshers);
        auto* buttons = new QHBoxLayout();
        ui.starProfilingDefaults = new QPushButton(QStringLiteral("Defaults"), s);
        ui.starProfilingOk = new QPushButton(QStringLiteral("OK"), s);
        ui.starProfilingCancel = new QPushButton(QStringLiteral("Cancel"), s);
        buttons->addWidget(ui.starProfilingDefaults);
        buttons->addStretch(1);
        buttons->addWidget(ui.starProfilingOk);
        buttons->addWidget(ui.starProfilingCancel);
        s->contentLayout()->addLayout(buttons);
        connect(ui.starProfilingDefaults, &QPushButton::clicked, this, &MainWindow::resetStarProfiling);
        connect(ui.starProfilingOk, &QPushButton::clicked, this, &MainWindow::onStarProfilingOk);
        connect(ui.starProfilingCancel, &QPushButton::clicked, this, &MainWindow::onStarProfilingCancel);
        // Part of the OK and Cancel scheme: opening the section calls starProfilingFromControls
        // before any row can be touched, OK calls it again, and Cancel calls
        // restoreStarProfilingControls instead. Collapsing does nothing here, so both buttons may
        // collapse the section freely.
        connect(s, &CollapsibleGroupBox::collapsedChanged, this, [this](bool collapsed) {
            if (!collapsed) starProfilingFromControls();
        });
        connect(s, &QGroupBox::toggled, this, [this](bool) { onParamChanged(); });
        panel::placeSection(pageLayout, s, &imageControls);
    }

    // Synthetic real depth stars.
    ui.syntheticSection = panel::makeSection(
        QStringLiteral("Synthetic real depth stars"), page, false,
        QStringLiteral("<html>Replaces the detected stars with a starfield generated from the real-depth star "
                       "catalogue, with real colours (BP-RP) and real distances, drawn over the de-starred base. "
                       "Needs the image located in the sky and the catalogue.</html>"));
    {
        CollapsibleGroupBox* s = ui.syntheticSection;
        s->setCheckable(true);
        // Qt ticks a group box when it becomes checkable, so it has to be cleared explicitly.
        // Doing so before the connection keeps onSyntheticStarsToggled from running during
        // construction.
        s->setChecked(false);
        panel::addRows(s, kSyntheticRows, ui, changed, &percentRefreshers);
        ui.syntheticStatus = new QLabel(s);
        ui.syntheticStatus->setWordWrap(true);
        ui.syntheticStatus->setStyleSheet(QStringLiteral("color: #6fcf6f; font-size:11px;"));
        s->contentLayout()->addWidget(ui.syntheticStatus);
        connect(s, &QGroupBox::toggled, this, &MainWindow::onSyntheticStarsToggled);
        panel::placeSection(pageLayout, s, &imageControls);
    }

    pageLayout->addStretch(1);
    return page;
}

// Writes the slider value as text, with 0 shown as All and 250 as 250. QLineEdit::setText does not
// emit editingFinished, so this cannot loop back into onMaxStarsTyped.
void MainWindow::showMaxStarsValue() {
    const int v = ui.maxStars->value();
    ui.maxStarsEdit->setText(v <= 0 ? QStringLiteral("All") : QString::number(v));
}

// Turns typed text into a slider position. Empty text or All in any letter case means 0, a whole
// number is limited to the slider's range, and anything else leaves the slider alone. The closing
// showMaxStarsValue then replaces the input with the value in force, so 12a reverts to the
// previous text and -3 ends up as All.
void MainWindow::onMaxStarsTyped() {
    const QString text = ui.maxStarsEdit->text().trimmed();
    // A typed value is the user's own, even one the slider already shows.
    if (text.isEmpty() || text.compare(QLatin1String("All"), Qt::CaseInsensitive) == 0) {
        dropHeldValue(ui.maxStars);
        ui.maxStars->setValue(0);
    } else {
        bool ok = false;
        // Parsed as 64 bits so that a number such as 5000000000 is still read and limited to 1000.
        // One too large even for that clears ok and is treated like text that is not a number.
        const qlonglong typed = text.toLongLong(&ok, 10);
        if (ok) {
            dropHeldValue(ui.maxStars);
            // The limiting happens before the conversion to int, because converting first could
            // turn a huge number into an unrelated small or negative one. If the position changes,
            // the slider's own handler announces it.
            ui.maxStars->setValue(int(std::clamp<qlonglong>(typed, ui.maxStars->minimum(), ui.maxStars->maximum())));
        }
    }
    showMaxStarsValue();
}

// Keep governs the three controls beside it but is never disabled here, so it can be ticked again.
// Their values are kept while greyed.
void MainWindow::applyKeepRowEnable() {
    const bool on = ui.keep->isChecked();
    ui.keepPick->setEnabled(on);
    ui.keepAmount->setEnabled(on);
    ui.keepUnit->setEnabled(on);
}

// Sets up the amount box for the chosen unit and loads that unit's own stored amount. Nothing is
// converted: 250 stars and 12.5 percent are remembered separately in the document, and switching
// units shows one or the other.
void MainWindow::reRangeKeepAmount() {
    // Changing the range can force a new value by itself: going from 2500 stars to percent would
    // limit the box to 100 and announce it before the right amount is loaded.
    const bool wasBlocked = ui.keepAmount->blockSignals(true);
    if (ui.keepUnit->currentIndex() == 1) {
        // Decimals come first because the spin box rounds its range and value to them. With the 0
        // decimals of the star count still in place, 12.25 would be rounded to 12.
        ui.keepAmount->setDecimals(2);
        ui.keepAmount->setRange(0.0, 100.0);
        ui.keepAmount->setSingleStep(0.25);
        const double percent = doc.params.starCatalogKeepPercent;
        // A stored NaN or infinity is shown as 0. Finite values outside 0 to 100 are limited by
        // the range set above.
        ui.keepAmount->setValue(std::isfinite(percent) ? percent : 0.0);
    } else {
        ui.keepAmount->setDecimals(0);
        ui.keepAmount->setRange(0.0, 100000.0);
        ui.keepAmount->setSingleStep(10.0);
        ui.keepAmount->setValue(doc.params.starCatalogKeepCount);
    }
    ui.keepAmount->blockSignals(wasBlocked);
}

// Refuses Real Star depth while the image has no sky coordinates, explains why and moves the combo
// to Scattered. The check is skipped while changes are suspended, so setting the combo from code
// under that flag opens no dialog.
void MainWindow::onStarDepthModelChanged(int index) {
    if (index == 3 && !suspendParamChanges && !hasSkyCoordinates()) {
        Dialogs::information(
            this, QStringLiteral("Real depth needs sky coordinates"),
            QStringLiteral("<html>This image does not have sky-coordinates information yet. To use <b>Real Star "
                           "depth</b>, first click <b>Locate in the Sky...</b> to try adding it. The Depth model "
                           "will stay on <b>Scattered</b> for now.</html>"),
            QMessageBox::Ok);
        // Blocked so that the step back to Scattered does not call this handler a second time. The
        // single update and announcement below then cover the final choice.
        const bool wasBlocked = ui.starDepthModel->blockSignals(true);
        ui.starDepthModel->setCurrentIndex(2);
        ui.starDepthModel->blockSignals(wasBlocked);
    }
    // Runs after a refusal too, because the model may still have changed: picking Real Star depth
    // from Flat ends at Scattered, not back at Flat.
    updateCatalogDepthStatus();
    onParamChanged();
}

// Handles the section's title checkbox in the same way as the depth model: without sky coordinates
// a user's tick is explained and taken back, while a tick set from code under suspendParamChanges
// passes without a dialog.
void MainWindow::onSyntheticStarsToggled(bool on) {
    if (on && !suspendParamChanges && !hasSkyCoordinates()) {
        Dialogs::information(
            this, QStringLiteral("Synthetic stars need sky coordinates"),
            QStringLiteral("<html>This image does not have sky-coordinates information yet. To use <b>Synthetic "
                           "real depth stars</b>, first click <b>Locate in the Sky...</b> to try adding "
                           "it.</html>"),
            QMessageBox::Ok);
        // Signals are blocked so that clearing the tick does not re-enter this handler. The
        // updates below read the section after it has settled.
        const bool wasBlocked = ui.syntheticSection->blockSignals(true);
        ui.syntheticSection->setChecked(false);
        ui.syntheticSection->blockSignals(wasBlocked);
    }
    updateStarSeparationControls();
    updateCatalogDepthStatus();
    onParamChanged();
}

// Switches profiling on and puts both sliders at 100, or 1.00, matching kProfilingRows. The
// suspend flag is held over the three steps so they count as one change, and the earlier flag is
// restored before that change is announced.
void MainWindow::resetStarProfiling() {
    const bool wasSuspended = suspendParamChanges;
    suspendParamChanges = true;
    ui.starProfilingSection->setChecked(true);
    ui.starGlow->setValue(100);
    ui.starSoftness->setValue(100);
    suspendParamChanges = wasSuspended;
    onParamChanged();
}

// Takes over the current controls before collapsing. The collapse itself triggers no second
// capture, since the collapsedChanged handler acts only on opening.
void MainWindow::onStarProfilingOk() {
    starProfilingFromControls();
    ui.starProfilingSection->setCollapsed(true);
}

// Restores the controls first and collapses afterwards, so that the section closes with the
// restored values already in place.
void MainWindow::onStarProfilingCancel() {
    restoreStarProfilingControls();
    ui.starProfilingSection->setCollapsed(true);
}
