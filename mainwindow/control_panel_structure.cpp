// The "Narrowband depth" and "Structure depth" groups. The narrowband group
// turns the balance of two colour channels into depth; the structure group
// anchors the whole depth map at a depth, a catalogued object's distance or
// a typed distance, and holds the deep-sky floor.
#include "mainwindow/main_window.h"
#include "mainwindow/pcontrol_panel.h"

#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "app/slider_rows.h"
#include "app/theme_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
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

// The row ends in a pointer to member, so the table can name its slot in ControlPanelWidgets
// without an instance; buildNarrowbandGroup supplies the actual ui object when it hands the table
// to addRows.
const RowSpec kNarrowbandRows[] = {
    {"Weight", "narrowbandWeight", 0.01, 0, 0, 0.01, 2, 100, true,
     "Weight of the narrowband color cue: the balance between the foreground and background channels drives "
     "depth. 0 disables it. Needs a color (RGB) source.",
     &W::narrowbandWeight},
};

// Position matters here. buildStructureDepthGroup takes the first two entries as one span and the
// entry at index 2 as another, because only the first two take part in the percent display.
// Reordering the rows, or adding one, means changing those offsets and counts too: a fourth entry
// would not be built.
const RowSpec kStructureRows[] = {
    {"Weight", "objectFit", 0.01, 0, 0, 0.01, 2, 0, true,
     "How strongly the structure is moved to the object's real distance. 0 leaves the depth as the cues produced "
     "it; 1 anchors the whole relief at the object's distance among the stars. The cue shape is preserved either "
     "way.",
     &W::objectFit},
    {"Depth", "manualAnchorDepth", 0.01, 0, 0, 0.01, 2, 50, true,
     "Target depth for the structure's mean: 0 = farthest, 1 = nearest. \"Match object distance\" sets this from "
     "the object's real distance.",
     &W::anchorDepth},
    {"Thickness", "objectThickness", 0.01, 0, 0, 0.01, 2, 100, false,
     "Physical depth span of the object's internal relief around the anchor. Larger = more front-to-back depth; "
     "smaller flattens it toward a single plane. Most meaningful at higher Weight.",
     &W::objectThickness},
};

// Shared by the Floor slider row and its auto checkbox, so both explain the same rule.
const char kFloorTip[] =
    "<html>Deep-sky floor depth (0 = farthest). Pixels at or below this stay at the back; pixels above ramp toward "
    "the fitted depth - so the sky stays deep when the structure is anchored. <b>auto</b> estimates it from the "
    "image; uncheck to set it by hand.</html>";

const char kDistanceTip[] =
    "<html>Place the structure at a distance you supply, for when no catalog has one - an object can be perfectly "
    "well known and still have no published distance. This anchors the structure only; it is independent of "
    "<b>Real star depth</b>, which needs the image located in the sky instead.<br><br>The distance is mapped to a "
    "depth exactly as <b>Match object distance</b> maps a cataloged one, so the two always agree. The line below "
    "reports which mapping was used: with Real star depth matched it is the fit against the actual stars in your "
    "image; otherwise it is a general distance scale, and the placement is correspondingly approximate.<br><br>"
    "Nothing happens until you click the button. The figure is saved with the project and shown again when it "
    "reopens, but is not re-applied on its own - the depth-to-distance mapping shifts when the star set or the "
    "star depth model changes, so re-anchoring stays your decision.</html>";

// The order is relied on by index: 0 is Red, 1 is Green and 2 is Blue. buildNarrowbandGroup picks
// its starting channels by these numbers.
QStringList channelNames() { return {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")}; }

}  // namespace

// Builds the group from top to bottom: the weight row from its table, then the two channel combos.
// Starting values are set before the matching signals are connected, so filling in the combos and
// the group's check state does not call onParamChanged. Pointers to the widgets are left in ui,
// and the group itself is returned for the caller to place.
QGroupBox* MainWindow::buildNarrowbandGroup(QWidget* parent) {
    auto* s = panel::makeSection(
        QStringLiteral("Narrowband depth"), parent, true,
        QStringLiteral("<html>A depth cue for narrowband (SHO/HOO) images: the balance between two emission "
                       "channels drives depth. Needs a color (RGB) source.</html>"));
    ui.narrowbandGroup = s;
    s->setCheckable(true);
    const std::function<void()> render = [this] { onParamChanged(); };
    // Passing percentRefreshers lets the weight's text be rewritten later, when the percent
    // display changes.
    panel::addRows(s, kNarrowbandRows, ui, render, &percentRefreshers);
    QVBoxLayout* l = s->contentLayout();
    ui.nearChannel = panel::addComboLine(
        l, s, QStringLiteral("Near channel (foreground)"), channelNames(),
        QStringLiteral("<html>Channel holding the foreground emission (commonly Ha). Pixels where this channel "
                       "dominates are pushed toward the viewer.</html>"));
    ui.nearChannel->setCurrentIndex(0);
    ui.farChannel = panel::addComboLine(
        l, s, QStringLiteral("Far channel (background)"), channelNames(),
        QStringLiteral("<html>Channel holding the background emission (commonly OIII). Pixels where this channel "
                       "dominates are pushed away.</html>"));
    // Index 2 is Blue, so near and far start on different channels, Red against Blue.
    ui.farChannel->setCurrentIndex(2);
    // Connected only after both indices are set. The overload is named because currentIndexChanged
    // also has a QString form in Qt 5.
    for (QComboBox* combo : {ui.nearChannel, ui.farChannel})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { onParamChanged(); });
    // A group box made checkable starts out checked, so the cue has to be switched off explicitly.
    // Doing it before the connect below keeps this from counting as a user change.
    s->setChecked(false);
    connect(s, &QGroupBox::toggled, this, [this](bool) { onParamChanged(); });
    alignRowLabels(s);
    return s;
}

// Builds three parts in order: the slider rows with the floor, the object lookup row, and the
// typed distance row with a status line beneath. Slider, floor and group changes go through
// onParamChanged, while the typed distance acts only through applyManualDistance on a click.
QGroupBox* MainWindow::buildStructureDepthGroup(QWidget* parent) {
    auto* s = panel::makeSection(
        QStringLiteral("Structure depth"), parent, true,
        QStringLiteral("<html>Place the structure (the depth map) at a chosen distance among the stars: set the "
                       "<b>Depth</b> below, or - with a cataloged object named - click <b>Match object "
                       "distance</b>. <b>Weight</b> and <b>Thickness</b> control how strongly and how thick. Off "
                       "leaves the structure at its natural cue-based position. Applies in starless + stars "
                       "mode.</html>"));
    ui.structureDepthGroup = s;
    s->setCheckable(true);
    QVBoxLayout* l = s->contentLayout();
    const std::function<void()> render = [this] { onParamChanged(); };
    // Thickness is not a fraction of anything, so it keeps its decimals.
    panel::addRows(s, std::span(kStructureRows, 2), ui, render, &percentRefreshers);
    // The span starts at index 2 and holds one row, Thickness. With a null refresher list, its
    // text is not registered for percent updates.
    panel::addRows(s, std::span(kStructureRows + 2, 1), ui, render, nullptr);

    // Floor: a plain slider row whose edit reads either a fraction or a
    // percentage, as the percent display shows it.
    const QString floorTip = QString::fromUtf8(kFloorTip);
    // makeSliderRow fills in both pointers. The edit is needed for the text handling below, and
    // the row layout for appending the auto checkbox.
    QLineEdit* floorEdit = nullptr;
    QHBoxLayout* floorRow = nullptr;
    QSlider* floor = makeSliderRow(l, QStringLiteral("Floor"), 0, 100, 5, s, &floorEdit, 4, floorTip, &floorRow);
    ui.backgroundFloor = floor;
    ui.backgroundFloorEdit = floorEdit;
    floor->setEnabled(false);
    ui.floorAuto = new QCheckBox(QStringLiteral("auto"), s);
    ui.floorAuto->setChecked(true);
    ui.floorAuto->setToolTip(floorTip);
    floorRow->addWidget(ui.floorAuto);
    // The slider is an integer in hundredths, so position 5 is shown from 0.05. The pointers are
    // captured by value because this lambda outlives the function inside percentRefreshers; it
    // must not be run once the widgets are gone.
    const auto showFloor = [floor, floorEdit] { floorEdit->setText(formatRowValue(floor->value() / 100.0, 2)); };
    showFloor();
    percentRefreshers.push_back(showFloor);
    // During a drag the text follows every step, but onParamChanged waits for the release. Changes
    // by keyboard, wheel or typing happen with the slider not held down, so they are passed on at
    // once.
    connect(floor, &QSlider::valueChanged, this, [this, floor, showFloor](int) {
        showFloor();
        if (!floor->isSliderDown()) onParamChanged();
    });
    // Supplies the single update that the handler above holds back during a drag.
    connect(floor, &QSlider::sliderReleased, this, [this] { onParamChanged(); });
    // textEdited fires for user input only, so the setText in showFloor does not come back through
    // here.
    connect(floorEdit, &QLineEdit::textEdited, this, [floor](const QString& text) {
        QString digits = text;
        digits.remove(QLatin1Char('%'));
        bool ok = false;
        const double typed = digits.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(typed)) return;
        // The display mode decides the scale, not the percent sign, which was stripped above. In
        // percent mode "25%" becomes 0.25 and slider position 25; in fraction mode "0.25" gives
        // the same position.
        const double fraction = showPercent() ? typed / 100.0 : typed;
        // Rounding matters because 0.29 * 100 comes out just under 29 in floating point and would
        // truncate to 28. An unchanged position emits no valueChanged, so it causes no update.
        floor->setValue(int(std::clamp(std::round(fraction * 100.0), 0.0, 100.0)));
    });
    // With auto on, the manual controls are disabled but the slider keeps its position, so
    // unchecking auto brings back the earlier value.
    connect(ui.floorAuto, &QCheckBox::toggled, this, [this, floor, floorEdit](bool on) {
        floor->setEnabled(!on);
        floorEdit->setEnabled(!on);
        onParamChanged();
    });
    // Runs before the object and distance rows exist, so their labels take no part in the
    // alignment.
    alignRowLabels(s);

    auto* objectRow = new QHBoxLayout();
    objectRow->addWidget(new QLabel(QStringLiteral("Object:"), s));
    ui.objectName = new QLineEdit(s);
    ui.objectName->setPlaceholderText(QStringLiteral("auto-filled from the solve, or type a name"));
    ui.objectName->setToolTip(QStringLiteral(
        "<html>Identify the imaged object so its cataloged distance can anchor the structure. Type a catalog id or "
        "name (e.g. <i>M42</i>, <i>NGC 7000</i>, <i>Orion</i>) and press Enter. Once the image is located in the "
        "sky, it auto-fills with the object at the field center.</html>"));
    ui.matchObject = new QPushButton(QStringLiteral("Match object distance"), s);
    ui.matchObject->setToolTip(
        QStringLiteral("<html>Look up the object's distance (built-in catalog, SIMBAD fallback) and place the "
                       "structure at that depth among the stars.</html>"));
    // The stretch factor gives the name field the spare width, while the button keeps its natural
    // size.
    objectRow->addWidget(ui.objectName, 1);
    objectRow->addWidget(ui.matchObject);
    l->addLayout(objectRow);

    auto* distanceRow = new QHBoxLayout();
    distanceRow->setSpacing(4);
    distanceRow->addWidget(new QLabel(QStringLiteral("Distance:"), s));
    ui.anchorDistance = new QDoubleSpinBox(s);
    ui.anchorDistance->setDecimals(3);
    // The default maximum of a QDoubleSpinBox is 99.99, which would cut off larger distances. Zero
    // is the lowest value that can be entered.
    ui.anchorDistance->setRange(0.0, 1000000000.0);
    ui.anchorDistance->setSingleStep(0.1);
    // Without keyboard tracking, valueChanged waits for Enter or loss of focus instead of firing
    // on each typed digit.
    ui.anchorDistance->setKeyboardTracking(false);
    ui.anchorDistance->setMaximumWidth(
        QFontMetrics(ui.anchorDistance->font()).horizontalAdvance(QStringLiteral("000000.000")) + 30);
    // The box would ask for room for its largest value (ten digits and
    // three decimals), pushing the row and the whole panel past its width;
    // a distance of a few digits is what it shows, and it widens when the
    // panel does.
    ui.anchorDistance->setMinimumWidth(
        QFontMetrics(ui.anchorDistance->font()).horizontalAdvance(QStringLiteral("000.000")) + 26);
    ui.anchorDistanceUnit = new QComboBox(s);
    for (const char* unit : {"ly", "kly", "Mly", "pc", "kpc"})
        ui.anchorDistanceUnit->addItem(QIcon(), QString::fromLatin1(unit), QVariant());
    // Index 1 selects kly, so this number has to follow any change to the unit list above.
    ui.anchorDistanceUnit->setCurrentIndex(1);
    ui.useDistance = new QPushButton(QStringLiteral("Use this distance"), s);
    const QString distanceTip = QString::fromUtf8(kDistanceTip);
    // The list type is spelled out because the three pointers have different classes and would not
    // deduce to a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.anchorDistance, ui.anchorDistanceUnit, ui.useDistance})
        w->setToolTip(distanceTip);
    distanceRow->addWidget(ui.anchorDistance);
    distanceRow->addWidget(ui.anchorDistanceUnit);
    distanceRow->addStretch(1);
    distanceRow->addWidget(ui.useDistance);
    l->addLayout(distanceRow);
    // Typing alone leaves the record be: the mapping to depth moves with the
    // star set, so anchoring waits for the click.
    connect(ui.useDistance, &QPushButton::clicked, this, [this] { applyManualDistance(); });

    ui.objectStatus = new QLabel(s);
    // Wrapping lets a long message grow downwards instead of widening the panel.
    ui.objectStatus->setWordWrap(true);
    // It repeats the typed name and the name service's answers.
    ui.objectStatus->setTextFormat(Qt::PlainText);
    applyMutedStyle(ui.objectStatus, 11);
    l->addWidget(ui.objectStatus);

    // Set last and before the connect, so the group starts off without triggering an update. An
    // unchecked QGroupBox also disables the widgets inside it.
    s->setChecked(false);
    connect(s, &QGroupBox::toggled, this, [this](bool) { onParamChanged(); });
    return s;
}
