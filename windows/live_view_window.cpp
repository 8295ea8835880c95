// The window's controls, timers, rendering and painting, and its Present
// mode; the input handlers and the recording are in live_view_input.cpp.
#include "windows/live_view_window.h"

#include "app/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// These are the downsampling factors adaptDetail moves along, in ascending order. Its search and
// its one-step moves rely on that order, so a new factor has to go in at its sorted place. The
// factors apply to both sides of the image, so 0.5 means a quarter of the pixels.
constexpr double kDetailScales[] = {0.125, 0.25, 0.5, 0.75, 1.0};
constexpr int kDetailCount = int(std::size(kDetailScales));
constexpr int kMargin = 8;

// Indexes into labelBoxes_. The boxes table in buildControls and the states array in
// setLabelOptions list their entries in this same order, and updateLabelBoxes loops from
// BoxMessier to BoxNamed, so BoxEnabled must stay first and the catalogues must stay together.
enum LabelBox { BoxEnabled, BoxMessier, BoxNgc, BoxIc, BoxNamed };

QLabel* textLabel(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

} // namespace

// Sets the label defaults, creates the three timers without starting them, builds the controls and
// then brings them in line with the fields. The controls have to exist before the last block,
// because the update functions there use their pointers without a null check.
LiveViewWindow::LiveViewWindow(QWidget* parent)
    : QWidget(parent), ownClock_(std::make_unique<QElapsedTimer>())
{
    // A QElapsedTimer has no valid reading until it is started, and now() falls back on this one
    // whenever no frame clock has been set.
    ownClock_->start();
    labels_.enabled = false;
    labels_.catalogs = qvlabel::Catalogs{true, true, false, false, false};
    labels_.fade = qvlabel::FadeEnvelope{8, 48, 12, 24};
    labels_.showDistance = true;
    labels_.maxLabels = 24;
    labels_.textScale = 1.0;

    setWindowTitle(tr("Live View"));
    setMinimumSize(480, 360);
    resize(960, 640);
    // Takes keyboard focus by click as well as by Tab, so a click on the picture is enough to send
    // keys to the window again.
    setFocusPolicy(Qt::StrongFocus);

    tickTimer_ = new QTimer(this);
    tickTimer_->setObjectName(QStringLiteral("tickTimer"));
    tickTimer_->setInterval(kTickMs);
    connect(tickTimer_, &QTimer::timeout, this, &LiveViewWindow::tick);
    settleTimer_ = new QTimer(this);
    settleTimer_->setObjectName(QStringLiteral("settleTimer"));
    // Single shot, because it marks the one moment when movement has ended, whereas the other two
    // timers repeat.
    settleTimer_->setSingleShot(true);
    settleTimer_->setInterval(kSettleMs);
    connect(settleTimer_, &QTimer::timeout, this, &LiveViewWindow::settle);
    animationTimer_ = new QTimer(this);
    animationTimer_->setObjectName(QStringLiteral("animationTimer"));
    animationTimer_->setInterval(kAnimationMs);
    connect(animationTimer_, &QTimer::timeout, this, &LiveViewWindow::animate);
    // The tick and animation timers run while the window is shown (see
    // showEvent): a hidden live view builds no scene and renders nothing.

    buildControls();

    // Adding 0.5 rounds to the nearest slider step, as int() alone would cut 28.999 down to 28. If
    // the value differs from the slider's initial 0, this already runs the valueChanged handler.
    surfaceSlider_->setValue(int(surface_ * 100.0 + 0.5));
    // Written explicitly because a surface of 0 leaves the slider where it is: no signal is sent,
    // and the label would stay empty.
    surfaceValueLabel_->setText(QString::number(surface_, 'f', 2));
    updateModeControls();
    updateLabelBoxes();
    refreshOverlay();
}

// Defaulted here, where QElapsedTimer is a complete type, as the unique_ptr holding ownClock_
// needs for deleting it.
LiveViewWindow::~LiveViewWindow() = default;

// Creates the widgets first and connects them at the end, so the initial values set along the way
// do not run the handlers. Qt parents own the widgets; the members are plain pointers into that
// tree.
void LiveViewWindow::buildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    outer->setSpacing(6);
    controlPanel_ = new QWidget(this);
    controlPanel_->setObjectName(QStringLiteral("controlPanel"));
    outer->addWidget(controlPanel_);
    // The stretch pushes the panel to the top edge. The space below holds no widget: paintEvent
    // draws the picture there, in the rectangle frameArea works out from the panel's geometry.
    outer->addStretch(1);

    auto* panel = new QVBoxLayout(controlPanel_);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);
    // The view's controls, then a row for what it reports (detail, gamepad,
    // frame rate and pose), so the first row fits the opening width in
    // either motion; then recording and object labels.
    auto* row1 = new QHBoxLayout;
    auto* statusRow = new QHBoxLayout;
    auto* row2 = new QHBoxLayout;
    auto* row3 = new QHBoxLayout;
    for (QHBoxLayout* row : {row1, statusRow, row2, row3}) {
        row->setSpacing(8);
        panel->addLayout(row);
    }
    QWidget* p = controlPanel_;

    row1->addWidget(textLabel(tr("Motion:"), p));
    motionCombo_ = new QComboBox(p);
    motionCombo_->setObjectName(QStringLiteral("motionCombo"));
    motionCombo_->addItems({tr("Parallax flyby"), tr("3D flight")});
    motionCombo_->setToolTip(tr(
        "<html><b>Parallax flyby</b> is the motion the Flyby editor authors: the frame crops the image and "
        "pans, zooms and dives through its depth, so there is always picture and the view never leaves the "
        "scene.<br><br><b>3D flight</b> is a real camera moving through a particle cloud built from the same "
        "depth map. It can go anywhere, including outside the scene.</html>"));
    row1->addWidget(motionCombo_);

    auto* cameraLabel = textLabel(tr("Camera:"), p);
    // updateModeControls looks this caption up by its object name, as it does the surface, amount
    // and speed captions. A name changed here but not there gives a null pointer, which is then
    // dereferenced.
    cameraLabel->setObjectName(QStringLiteral("cameraLabel"));
    row1->addWidget(cameraLabel);
    cameraCombo_ = new QComboBox(p);
    cameraCombo_->setObjectName(QStringLiteral("cameraCombo"));
    cameraCombo_->addItems({tr("Flyby"), tr("Orbit"), tr("Free fly")});
    cameraCombo_->setToolTip(tr(
        "<html><b>Flyby</b> moves straight down the depth axis without turning. Drag to slide it, wheel to "
        "move in and out.<br><b>Orbit</b> turns around the subject, which stays in frame.<br><b>Free fly</b> "
        "turns in place and walks with W, A, S, D, R and F; it can leave the scene.</html>"));
    row1->addWidget(cameraCombo_);

    resetButton_ = new QPushButton(tr("Reset view"), p);
    resetButton_->setObjectName(QStringLiteral("resetViewButton"));
    resetButton_->setToolTip(tr("<html>Return to the framing this window opened with.</html>"));
    row1->addWidget(resetButton_);

    auto* surfaceLabel = textLabel(tr("Surface:"), p);
    surfaceLabel->setObjectName(QStringLiteral("surfaceLabel"));
    row1->addWidget(surfaceLabel);
    surfaceSlider_ = new QSlider(Qt::Horizontal, p);
    surfaceSlider_->setObjectName(QStringLiteral("surfaceSlider"));
    // One step is 0.01 of surface_, so the slider covers 0.0 to 1.0. The handler and setSurface
    // both use that factor.
    surfaceSlider_->setRange(0, 100);
    surfaceSlider_->setFixedWidth(110);
    surfaceSlider_->setToolTip(tr(
        "<html>How the structure's surface is held while the camera moves. At the left it always faces the "
        "camera: no keystone or shear, full parallax. At the right it is fixed in the world: the most literal "
        "reading, and the most distorting. A 3D flight is authored near the left.</html>"));
    row1->addWidget(surfaceSlider_);
    surfaceValueLabel_ = new QLabel(p);
    surfaceValueLabel_->setObjectName(QStringLiteral("surfaceValueLabel"));
    surfaceValueLabel_->setFixedWidth(32);
    row1->addWidget(surfaceValueLabel_);

    parallaxBox_ = new QCheckBox(tr("Parallax motion"), p);
    parallaxBox_->setObjectName(QStringLiteral("parallaxMotionBox"));
    parallaxBox_->setChecked(true);
    parallaxBox_->setToolTip(tr(
        "<html>The parallax sweep that makes the depth readable, running continuously. Every frame has to be "
        "rendered while it is on, so the picture is drawn from reduced inputs to keep up. Turn it off to hold "
        "still and get one frame at full resolution.</html>"));
    row1->addWidget(parallaxBox_);

    auto* amountLabel = textLabel(tr("Amount:"), p);
    amountLabel->setObjectName(QStringLiteral("amountLabel"));
    row1->addWidget(amountLabel);
    amountBox_ = new QDoubleSpinBox(p);
    amountBox_->setObjectName(QStringLiteral("amountBox"));
    amountBox_->setRange(0.0, 10.0);
    amountBox_->setSingleStep(0.1);
    amountBox_->setDecimals(2);
    amountBox_->setFixedWidth(64);
    amountBox_->setToolTip(tr(
        "<html>How far the parallax sweep moves, in the same units as the Parallax tab's amount, which seeds "
        "this. Changing it here affects the live view only: an export still uses the tab's value.</html>"));
    row1->addWidget(amountBox_);

    auto* speedLabel = textLabel(tr("Speed:"), p);
    speedLabel->setObjectName(QStringLiteral("speedLabel"));
    row1->addWidget(speedLabel);
    speedBox_ = new QDoubleSpinBox(p);
    speedBox_->setObjectName(QStringLiteral("speedBox"));
    // The minimum is above zero so that the sweep cannot be frozen from here; stopping it is the
    // job of the parallax box.
    speedBox_->setRange(0.01, 1.0);
    speedBox_->setSingleStep(0.02);
    speedBox_->setDecimals(2);
    speedBox_->setFixedWidth(64);
    speedBox_->setValue(parallaxSpeed_);
    speedBox_->setToolTip(tr(
        "<html>How fast the sweep runs, as the phase advanced per frame. This is a property of the live view, "
        "not of a flyby: a rendered clip gets its sweep period from the Parallax tab.</html>"));
    row1->addWidget(speedBox_);

    gamepadLabel_ = new QLabel(p);
    gamepadLabel_->setObjectName(QStringLiteral("gamepadLabel"));
    gamepadLabel_->setToolTip(tr(
        "<html>A gamepad can move several axes at once, which a mouse cannot: left stick pans, right stick "
        "zooms, the triggers dive through the depth, and all of it at the same time with pressure-sensitive "
        "easing.<br><br>A: capture &nbsp; B: reset view &nbsp; X: parallax on/off &nbsp; Y: next camera "
        "mode</html>"));

    detailLabel_ = new QLabel(p);
    detailLabel_->setObjectName(QStringLiteral("detailLabel"));
    detailLabel_->setToolTip(tr(
        "<html>How far the inputs are downsampled to hold the frame rate. Chosen from the last frame's "
        "measured cost.</html>"));

    presentButton_ = new QPushButton(tr("Present"), p);
    presentButton_->setObjectName(QStringLiteral("presentButton"));
    presentButton_->setToolTip(tr(
        "<html>Fill the screen and hide every control, for showing this to a room. Escape or F11 comes "
        "back.<br><br>Reports what it measured first: a talk is the worst place to discover that the renderer "
        "is unavailable or that this machine cannot keep up.</html>"));
    row1->addStretch(1);
    row1->addWidget(presentButton_);

    fullDetailBox_ = new QCheckBox(tr("Full detail while moving"), p);
    fullDetailBox_->setObjectName(QStringLiteral("fullDetailBox"));
    fullDetailBox_->setToolTip(tr(
        "<html>While the camera moves, or while the parallax sweep runs, the view renders from a reduced copy "
        "of the image to keep up. Faint stars do not survive that: a one-pixel star is averaged away by any "
        "downsample.<br><br>Turn this on to render every frame from the image at full size. It looks the same "
        "when still, and is slower - sometimes much slower - while moving.</html>"));
    statusRow->addWidget(fullDetailBox_);
    statusRow->addWidget(detailLabel_);
    statusRow->addWidget(gamepadLabel_);
    statusRow->addStretch(1);
    statusLabel_ = new QLabel(p);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setTextFormat(Qt::PlainText);
    statusRow->addWidget(statusLabel_);

    captureButton_ = new QPushButton(tr("Capture pose"), p);
    captureButton_->setObjectName(QStringLiteral("capturePoseButton"));
    row2->addWidget(captureButton_);
    removeLastButton_ = new QPushButton(tr("Remove last"), p);
    removeLastButton_->setObjectName(QStringLiteral("removeLastButton"));
    row2->addWidget(removeLastButton_);
    clearButton_ = new QPushButton(tr("Clear"), p);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    row2->addWidget(clearButton_);
    row2->addSpacing(12);
    auto* framesLabel = textLabel(tr("Frames per leg:"), p);
    row2->addWidget(framesLabel);
    framesPerLegBox_ = new QSpinBox(p);
    framesPerLegBox_->setObjectName(QStringLiteral("framesPerLegBox"));
    framesPerLegBox_->setRange(1, 600);
    framesPerLegBox_->setValue(40);
    const QString framesTip = tr(
        "<html>How many frames the move into each captured pose takes. At 24 fps, 40 frames is a little under "
        "two seconds per leg.</html>");
    framesPerLegBox_->setToolTip(framesTip);
    framesLabel->setToolTip(framesTip);
    row2->addWidget(framesPerLegBox_);
    row2->addSpacing(12);
    sendButton_ = new QPushButton(tr("Send to flyby path"), p);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    row2->addWidget(sendButton_);
    row2->addStretch(1);
    recordingLabel_ = new QLabel(p);
    recordingLabel_->setObjectName(QStringLiteral("recordingLabel"));
    row2->addWidget(recordingLabel_);

    // One entry per label check box, in LabelBox order. The on values are the opening ticks, and
    // they should agree with the defaults the constructor puts in labels_: the first toggle of any
    // box copies all five ticks over those fields.
    const struct {
        const char* text;
        const char* name;
        bool on;
    } boxes[] = {{"Object labels", "objectLabelsBox", false},
                 {"Messier", "messierBox", true},
                 {"NGC", "ngcBox", true},
                 {"IC", "icBox", false},
                 {"Named stars", "namedStarsBox", false}};
    for (int i = 0; i < 5; ++i) {
        labelBoxes_[i] = new QCheckBox(tr(boxes[i].text), p);
        labelBoxes_[i]->setObjectName(QLatin1String(boxes[i].name));
        labelBoxes_[i]->setChecked(boxes[i].on);
        row3->addWidget(labelBoxes_[i]);
    }
    labelBoxes_[BoxEnabled]->setToolTip(tr(
        "<html>Name the catalogued objects in frame, from the program's label catalogue. Needs an astrometric "
        "solution. Labels fade in and out as objects enter and leave the frame.</html>"));
    labelBoxes_[BoxIc]->setToolTip(tr(
        "<html>The Index Catalogue is 5,335 of the 14,406 objects and mostly faint, so a wide field with this "
        "on can carry thousands of labels. Off by default for that reason.</html>"));
    row3->addStretch(1);

    // Only the kind of motion changes. The flight camera and the flyby framing are separate state,
    // so switching there and back returns to the same view.
    connect(motionCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        motionKind_ = i == 1 ? Flight3D : ParallaxFlyby;
        updateModeControls();
        markDirty();
        refreshOverlay();
    });
    connect(cameraCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        // The pose must be read before the mode changes and handed back after it, so that the new
        // mode starts out from the camera the old one had reached.
        const qve::Camera3D pose = nav_.camera();
        nav_.mode = i == 2 ? LiveCameraNav::FreeFly : i == 1 ? LiveCameraNav::Orbit : LiveCameraNav::Flyby;
        nav_.setFromCamera(pose);
        markDirty();
        refreshOverlay();
    });
    connect(resetButton_, &QPushButton::clicked, this, &LiveViewWindow::resetView);
    connect(surfaceSlider_, &QSlider::valueChanged, this, [this](int v) {
        surface_ = v * 0.01;
        surfaceValueLabel_->setText(QString::number(surface_, 'f', 2));
        markDirty();
    });
    // Both the user and adaptDetail arrive here, the latter when it unticks the box because frames
    // cost too much.
    connect(parallaxBox_, &QCheckBox::toggled, this, [this](bool on) {
        parallaxOn_ = on;
        if (on) {
            // Ticking the box again gives the animation a new chance and lets refreshOverlay write
            // the detail label once more.
            tooSlow_ = false;
            // A hidden window must not start the timer. showEvent starts it later if parallaxOn_
            // is still set.
            if (isVisible())
                animationTimer_->start();
        } else {
            animationTimer_->stop();
        }
        markDirty();
    });
    connect(amountBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double v) {
        parallaxAmount_ = v;
        markDirty();
    });
    // Does not mark the view dirty: the speed has no effect on the current picture, only on how
    // far animate moves the phase next time.
    connect(speedBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { parallaxSpeed_ = v; });
    connect(presentButton_, &QPushButton::clicked, this, &LiveViewWindow::presentClicked);
    // The state is not copied to a field. renderFlight and fullDetailFrame read the box itself, so
    // a redraw is all that is needed.
    connect(fullDetailBox_, &QCheckBox::toggled, this, [this] { markDirty(); });
    for (QCheckBox* box : labelBoxes_)
        connect(box, &QCheckBox::toggled, this, &LiveViewWindow::labelBoxToggled);
    connect(captureButton_, &QPushButton::clicked, this, &LiveViewWindow::capturePose);
    connect(removeLastButton_, &QPushButton::clicked, this, &LiveViewWindow::removeLast);
    connect(clearButton_, &QPushButton::clicked, this, &LiveViewWindow::clearRecording);
    connect(sendButton_, &QPushButton::clicked, this, &LiveViewWindow::sendToFlybyPath);
}

// Shows the controls that belong to the current motion and hides the others. Call it after each
// change of motionKind_. It does not touch the values, so hidden controls keep their settings.
void LiveViewWindow::updateModeControls()
{
    const bool flight = motionKind_ == Flight3D;
    // A control's caption goes with it.
    QWidget* cameraLabel = controlPanel_->findChild<QWidget*>(QStringLiteral("cameraLabel"));
    QWidget* surfaceLabel = controlPanel_->findChild<QWidget*>(QStringLiteral("surfaceLabel"));
    for (QWidget* w : std::initializer_list<QWidget*>{cameraCombo_, surfaceSlider_, surfaceValueLabel_, cameraLabel,
                                                       surfaceLabel})
        w->setVisible(flight);
    QWidget* amountLabel = controlPanel_->findChild<QWidget*>(QStringLiteral("amountLabel"));
    QWidget* speedLabel = controlPanel_->findChild<QWidget*>(QStringLiteral("speedLabel"));
    // The detail label goes with the sweep controls because refreshOverlay fills it in for the
    // flyby only; in a 3D flight it would show an outdated size.
    for (QWidget* w : std::initializer_list<QWidget*>{parallaxBox_, amountBox_, speedBox_, amountLabel,
                                                       speedLabel, detailLabel_})
        w->setVisible(!flight);
    // Labels are passed to the flyby renderer only, so their boxes have no effect in a 3D flight.
    for (QCheckBox* box : labelBoxes_)
        box->setVisible(!flight);
    // Stays in both motions, since both render functions consult it.
    fullDetailBox_->setVisible(true);
}

// Greys out the catalogue boxes while labels are off. Their ticks remain, so turning labels on
// again restores the same choice.
void LiveViewWindow::updateLabelBoxes()
{
    const bool on = labels_.enabled;
    for (int i = BoxMessier; i <= BoxNamed; ++i)
        labelBoxes_[i]->setEnabled(on);
}

// Shared by all five boxes: it reads every one of them again instead of finding out which was
// toggled. Fields of labels_ that have no box, such as the fade and the text scale, are left as
// they were.
void LiveViewWindow::labelBoxToggled()
{
    labels_.enabled = labelBoxes_[BoxEnabled]->isChecked();
    labels_.catalogs.messier = labelBoxes_[BoxMessier]->isChecked();
    labels_.catalogs.ngc = labelBoxes_[BoxNgc]->isChecked();
    labels_.catalogs.ic = labelBoxes_[BoxIc]->isChecked();
    labels_.catalogs.named = labelBoxes_[BoxNamed]->isChecked();
    updateLabelBoxes();
    markDirty();
    if (onLabelOptionsChanged)
        onLabelOptionsChanged(labels_);
}

// ---- setters -------------------------------------------------------------

void LiveViewWindow::setFlightRenderer(FlightRenderer renderer, ReadyCheck ready)
{
    flightRenderer_ = std::move(renderer);
    flightReady_ = std::move(ready);
    markDirty();
}

void LiveViewWindow::setFlybyRenderer(FlybyRenderer renderer, ReadyCheck ready)
{
    flybyRenderer_ = std::move(renderer);
    flybyReady_ = std::move(ready);
    markDirty();
}

void LiveViewWindow::setFlightPoseSink(FlightPoseSink sink)
{
    flightSink_ = std::move(sink);
    updateRecordingUi();
}

void LiveViewWindow::setFlybyPoseSink(FlybyPoseSink sink)
{
    flybySink_ = std::move(sink);
    updateRecordingUi();
}

// Samples for a frame at rest. Anything below 2, including zero and negative numbers, becomes 1,
// so the renderer gets at least one sample.
void LiveViewWindow::setFlightSamples(int n)
{
    flightSamples_ = n >= 2 ? n : 1;
    markDirty();
}

// Takes on a new image size and centres the framing on it. This also replaces the framing that
// resetView returns to, so the previous pan, zoom and phase are lost.
void LiveViewWindow::setImageSize(int width, int height, double aspect)
{
    imageWidth_ = width;
    imageHeight_ = height;
    // The aspect is height over width. A usable value from the caller wins; otherwise 4000 x 3000
    // gives 0.75. With no width it becomes 0.0, which avoids the division and makes fittedRect use
    // the whole area.
    frameAspect_ = aspect > 1e-6 ? aspect : width <= 0 ? 0.0 : double(height) / double(width);
    LiveFlybyCam start;
    start.centerX = width / 2.0;
    start.centerY = height / 2.0;
    framing_ = start;
    startFraming_ = start;
    markDirty();
    refreshOverlay();
}

// Moves the camera at once and also makes this pose the one resetView returns to in a 3D flight.
void LiveViewWindow::setStartCamera(const qve::Camera3D& camera)
{
    startCamera_ = camera;
    nav_.setFromCamera(camera);
    markDirty();
    refreshOverlay();
}

void LiveViewWindow::setLabelOptions(const qvlabel::Options& options)
{
    labels_ = options;
    const bool states[5] = {options.enabled, options.catalogs.messier, options.catalogs.ngc, options.catalogs.ic,
                            options.catalogs.named};
    for (int i = 0; i < 5; ++i) {
        // Without the blocker the first changed box would run labelBoxToggled, which copies all
        // five ticks into labels_ while the later boxes still show the old state. It would also
        // report the caller's own change back through onLabelOptionsChanged.
        const QSignalBlocker block(labelBoxes_[i]);
        labelBoxes_[i]->setChecked(states[i]);
    }
    updateLabelBoxes();
    markDirty();
}

// The stored value ends up as a whole slider step: 0.456 gives step 46, so surface_ becomes 0.46.
// When the slider has to move, its handler does this; when it is already at that step, the branch
// below does.
void LiveViewWindow::setSurface(double surface)
{
    surface_ = std::clamp(surface, 0.0, 1.0);
    if (surfaceSlider_) {
        const int v = int(surface_ * 100.0 + 0.5);
        if (surfaceSlider_->value() == v) {
            // The slider would not signal: do what its handler does.
            surface_ = v * 0.01;
            surfaceValueLabel_->setText(QString::number(surface_, 'f', 2));
        }
        surfaceSlider_->setValue(v);
    }
    markDirty();
}

// Seeds the sweep from outside. A speed of zero or less means "keep the current one", while the
// amount is taken as given.
void LiveViewWindow::setParallaxMotion(double amount, double speed)
{
    parallaxAmount_ = amount;
    if (speed > 0.0)
        parallaxSpeed_ = speed;
    {
        // With signals blocked the fields keep the caller's exact numbers. The boxes round to two
        // decimals and clamp to their range, and their handlers would write that back: an amount
        // of 1.234 would become 1.23.
        const QSignalBlocker a(amountBox_);
        const QSignalBlocker s(speedBox_);
        amountBox_->setValue(amount);
        speedBox_->setValue(parallaxSpeed_);
    }
    markDirty();
}

void LiveViewWindow::sceneChanged()
{
    // The old message may no longer apply. The next render asks the ready check again and sets a
    // new message if the scene still cannot be drawn.
    message_.clear();
    markDirty();
}

// The clock must count in nanoseconds, as noteFrameCost divides by 1e6 to get milliseconds. An
// empty function brings back the window's own timer.
void LiveViewWindow::setFrameClock(FrameClock clock)
{
    clock_ = std::move(clock);
}

void LiveViewWindow::setGamepadReader(GamepadReader reader)
{
    gamepadReader_ = std::move(reader);
}

qint64 LiveViewWindow::now() const
{
    return clock_ ? clock_() : ownClock_->nsecsElapsed();
}

// ---- timers and rendering -----------------------------------------------

void LiveViewWindow::tick()
{
    // Polled before the dirty test, so a movement it marks is drawn in this same tick. The step
    // passed is the nominal interval in seconds, not a measured time.
    pollGamepad(kTickMs / 1000.0);
    if (dirty_)
        renderFrame();
}

// Runs when movement has ended. The extra frame replaces the reduced one drawn while moving with
// one at full quality, unless the parallax sweep is still running.
void LiveViewWindow::settle()
{
    moving_ = false;
    markDirty();
}

void LiveViewWindow::animate()
{
    if (motionKind_ == ParallaxFlyby && parallaxOn_) {
        // The phase advances by a fixed amount per timer event, not by elapsed time, so the sweep
        // slows down when renderFlyby lengthens the interval. In a 3D flight the timer may keep
        // running, but it changes nothing.
        framing_.phase += parallaxSpeed_;
        markDirty();
    }
}

// The part of the window given to the picture. With a panel 120 high at y 8 in a 960 x 640 window,
// top is 8 + 120 + 8 = 136 and the area is 944 x 496.
QRect LiveViewWindow::frameArea() const
{
    if (presenting_)
        return rect();
    int top = kMargin;
    // isHidden() is true only for a panel that was hidden explicitly. isVisible() would also be
    // false before the window is first shown, and the area would then ignore the panel.
    if (controlPanel_ && !controlPanel_->isHidden()) {
        // Before the first layout pass the panel has no geometry yet.
        const int panelHeight = controlPanel_->geometry().isEmpty() ? controlPanel_->sizeHint().height()
                                                                    : controlPanel_->height();
        const int panelTop = controlPanel_->geometry().isEmpty() ? kMargin : controlPanel_->y();
        top = panelTop + panelHeight + kMargin;
    }
    // At least 1 x 1, so a window smaller than its panel does not give a negative size.
    return QRect(kMargin, top, std::max(1, width() - 2 * kMargin), std::max(1, height() - top - kMargin));
}

// The largest rectangle with the image's aspect that fits the frame area, centred in it. In an
// area of 944 x 496 with aspect 0.75, the full width would need a height of 708, so the height
// becomes 496 and the width 661.
QRect LiveViewWindow::fittedRect() const
{
    const QRect area = frameArea();
    if (frameAspect_ <= 1e-6)
        return area;
    int w = area.width();
    int h = int(w * frameAspect_ + 0.5);
    if (h > area.height()) {
        h = area.height();
        w = int(h / frameAspect_ + 0.5);
    }
    // The minimum is applied after the fit, so in a very small area the rectangle can lose the
    // aspect and reach past the edges.
    w = std::max(16, w);
    h = std::max(16, h);
    return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
}

void LiveViewWindow::renderFrame()
{
    // Cleared before drawing, not after, so that a change marked during the render still gets its
    // frame. adaptDetail causes one when it unticks the parallax box.
    dirty_ = false;
    if (motionKind_ == Flight3D)
        renderFlight();
    else
        renderFlyby();
}

// Keeps two costs in milliseconds: the last one, which adaptDetail and the animation interval
// react to, and a running average for the displayed rate. After a first frame of 10 ms, one of 20
// ms moves the average to 0.2 * 20 + 0.8 * 10 = 12.
void LiveViewWindow::noteFrameCost(qint64 startNs)
{
    lastCost_ = double(now() - startNs) / 1e6;
    smoothedCost_ = smoothedCost_ <= 0.0 ? lastCost_ : 0.2 * lastCost_ + 0.8 * smoothedCost_;
}

void LiveViewWindow::renderFlight()
{
    if (!flightRenderer_ || !flightReady_)
        return;
    QString why;
    if (!flightReady_(&why)) {
        message_ = why.isEmpty() ? tr("The 3D scene is not ready.") : why;
        // The old picture is dropped with the message, so it does not reappear as if current once
        // the message is cleared.
        frame_ = QImage();
        update(frameArea());
        refreshOverlay();
        return;
    }
    message_.clear();
    // A moving camera gets a smaller picture with one sample per pixel, which paintEvent stretches
    // over the area. At rest, or with full detail ticked, it gets the full size and
    // flightSamples_.
    const bool reduced = moving_ && !fullDetailBox_->isChecked();
    const double factor = reduced ? kReducedSizeFactor : 1.0;
    const int samples = reduced ? 1 : flightSamples_;
    const QRect area = frameArea();
    const qint64 start = now();
    QImage image = flightRenderer_(nav_.camera(), std::max(16, int(area.width() * factor)),
                                   std::max(16, int(area.height() * factor)), samples, surface_);
    noteFrameCost(start);
    // A null image from the renderer leaves the previous frame on screen instead of blanking the
    // view.
    if (!image.isNull())
        frame_ = std::move(image);
    // Only the frame: the controls repaint themselves when they change.
    update(frameArea());
    refreshOverlay();
}

void LiveViewWindow::renderFlyby()
{
    if (!flybyRenderer_ || !flybyReady_)
        return;
    QString why;
    if (!flybyReady_(&why)) {
        message_ = why.isEmpty() ? tr("The flyby is not ready.") : why;
        frame_ = QImage();
        update(frameArea());
        refreshOverlay();
        return;
    }
    message_.clear();
    // Stored because paintEvent has to draw the frame into the rectangle it was rendered for.
    imageRect_ = fittedRect();
    const bool full = fullDetailFrame();
    // The scale reduces the input image only. The output has the full size of imageRect_ either
    // way, so unlike the 3D flight the picture is not stretched when painted.
    const double scale = full ? 1.0 : detailScale_;
    // Clamps the stored framing itself, not just the copy, so panning beyond the edge does not
    // build up an offset that has to be undone first.
    framing_.clampToImage(imageWidth_, imageHeight_, frameAspect_);
    LiveFlybyCam shown = framing_;
    // The amplitude goes into a copy, which keeps the amount setting out of framing_; resetView
    // can replace the framing without touching it.
    shown.amplitude = parallaxAmount_;
    const qint64 start = now();
    QImage image = flybyRenderer_(shown, imageRect_.width(), imageRect_.height(), scale, parallaxOn_, labels_);
    noteFrameCost(start);
    // A full-size frame is not used for tuning, since its cost says nothing about the reduced
    // scale in detailScale_.
    if (parallaxOn_ && !full)
        adaptDetail();
    // When frames take longer than the normal interval, the timer is slowed to match, so sweep
    // steps do not arrive faster than they can be drawn. It returns to kAnimationMs once frames
    // are quick again.
    animationTimer_->setInterval(std::max(kAnimationMs, int(lastCost_ + 0.5)));
    if (!image.isNull())
        frame_ = std::move(image);
    update(frameArea());
    refreshOverlay();
}

// Full size is used when the user asks for it, or when nothing moves: no sweep and no camera
// movement.
bool LiveViewWindow::fullDetailFrame() const
{
    return fullDetailBox_->isChecked() || (!parallaxOn_ && !moving_);
}

// Moves at most one scale per frame. From 0.5, a cost above the target goes to 0.25 and a cost
// below 45% of it goes to 0.75. Costs in between change nothing, and that gap keeps the scale from
// flipping back and forth, as a larger scale also costs more.
void LiveViewWindow::adaptDetail()
{
    int i = 0;
    // Finds the current scale in the table. The small tolerance keeps a rounding difference from
    // skipping to the next entry.
    while (i < kDetailCount - 1 && kDetailScales[i] < detailScale_ - 1e-9)
        ++i;
    if (lastCost_ > kTargetFrameMs && i > 0)
        --i;
    else if (lastCost_ < 0.45 * kTargetFrameMs && i < kDetailCount - 1)
        ++i;
    detailScale_ = kDetailScales[i];
    if (i == 0 && lastCost_ > 6.0 * kTargetFrameMs && parallaxBox_->isChecked()) {
        // Runs the toggled handler before returning, which clears parallaxOn_, stops the animation
        // timer and asks for a still. tooSlow_ then protects the text set below from the
        // refreshOverlay call at the end of renderFlyby.
        parallaxBox_->setChecked(false);
        tooSlow_ = true;
        detailLabel_->setText(tr("too slow to animate"));
    }
}

// Rewrites the status line and the detail label from the current state. It draws no frame, so
// setters and handlers can call it freely.
void LiveViewWindow::refreshOverlay()
{
    updateRecordingUi();
    // The message is painted in the picture area instead, and a rate or pose beside it would
    // describe a view that is not being drawn.
    if (!message_.isEmpty()) {
        statusLabel_->clear();
        return;
    }
    // A 3D camera at rest draws one full-quality still, whose cost says
    // nothing about the rate the camera moves at: the line keeps the rate
    // last measured in motion. Below one frame a second the rate keeps a
    // decimal rather than reading "0 fps".
    double rate = smoothedCost_ > 0.01 ? 1000.0 / smoothedCost_ : 0.0;
    if (motionKind_ == Flight3D && rate > 0.0) {
        if (moving_)
            movingRate_ = rate;
        else if (movingRate_ > 0.0)
            rate = movingRate_;
    }
    // An average of 40 ms reads "25 fps" and one of 2500 ms reads "0.4 fps". Before the first
    // measurement a dash is shown.
    const QString fps =
        rate > 0.0 ? QString::number(rate, 'f', rate < 1.0 ? 1 : 0) + QStringLiteral(" fps") : QStringLiteral("-");
    // The pose shows what matters in the camera mode: depth for Flyby, distance for Orbit and the
    // full position for Free fly.
    if (motionKind_ == Flight3D) {
        QString pose;
        if (nav_.mode == LiveCameraNav::Flyby)
            pose = tr("depth %1").arg(nav_.position[2], 0, 'f', 3);
        else if (nav_.mode == LiveCameraNav::Orbit)
            pose = tr("distance %1").arg(nav_.distance, 0, 'f', 2);
        else
            pose = tr("at %1, %2, %3")
                       .arg(nav_.position[0], 0, 'f', 2)
                       .arg(nav_.position[1], 0, 'f', 2)
                       .arg(nav_.position[2], 0, 'f', 2);
        statusLabel_->setText(QStringLiteral("%1   %2   fov %3").arg(fps, pose, QString::number(nav_.fov, 'f', 0)));
        return;
    }
    statusLabel_->setText(tr("%1   center %2, %3   zoom %4x")
                              .arg(fps, QString::number(framing_.centerX, 'f', 0),
                                   QString::number(framing_.centerY, 'f', 0), QString::number(framing_.zoom, 'f', 2)));
    // "too slow to animate" stays until the sweep is switched on again.
    if (!tooSlow_) {
        const double s = (parallaxOn_ || moving_) ? detailScale_ : 1.0;
        detailLabel_->setText(
            tr("detail %1 x %2").arg(int(imageWidth_ * s + 0.5)).arg(int(imageHeight_ * s + 0.5)));
    }
}

// ---- painting and window events -----------------------------------------

void LiveViewWindow::paintEvent(QPaintEvent*)
{
    // The order below decides what is seen: a message wins over a frame, and the waiting text
    // appears only when there is neither.
    QPainter painter(this);
    const QRect area = frameArea();
    painter.fillRect(area, Qt::black);
    // The area is black whatever the theme: a dark text colour (the light
    // theme's) would vanish on it, so the window colour stands in.
    QColor ink = palette().color(QPalette::WindowText);
    if (ink.lightness() < 128)
        ink = palette().color(QPalette::Window);
    painter.setPen(ink);
    if (!message_.isEmpty()) {
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, message_);
        return;
    }
    if (frame_.isNull()) {
        painter.drawText(area, Qt::AlignCenter, tr("Rendering..."));
        return;
    }
    // A flyby frame goes into its fitted rectangle, with black left around it; a flight frame
    // fills the area. Before the first flyby render imageRect_ is invalid, and the area is used.
    const QRect target = motionKind_ == ParallaxFlyby && imageRect_.isValid() ? imageRect_ : area;
    // Smoothing is needed only when the frame is scaled, as with a reduced flight frame. At equal
    // size the pixels are copied one to one.
    if (target.size() != frame_.size())
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
}

void LiveViewWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Frame sizes follow from the window size, so the current frame no longer fits; it stays on
    // screen until the next tick replaces it.
    markDirty();
}

// Starts the timers that the constructor only prepared, and asks for a frame, since no tick has
// drawn one while the window was hidden.
void LiveViewWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    tickTimer_->start();
    if (parallaxOn_)
        animationTimer_->start();
    markDirty();
}

void LiveViewWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tickTimer_->stop();
    animationTimer_->stop();
}

// ---- Present ------------------------------------------------------------

void LiveViewWindow::presentClicked()
{
    // An empty check counts as not ready, just like one that returns false. It leaves why empty,
    // so the report falls back on the general wording.
    const ReadyCheck& check = motionKind_ == Flight3D ? flightReady_ : flybyReady_;
    QString why;
    const bool ready = check && check(&why);
    QString report;
    if (ready) {
        if (smoothedCost_ > 0.01) {
            const double fps = 1000.0 / smoothedCost_;
            report = tr("Measured %1 fps at the current size (%2 ms a frame).")
                         .arg(QString::number(fps, 'f', 0), QString::number(smoothedCost_, 'f', 1));
            // The warning starts at an average above about 83 ms a frame; 100 ms, for example, is
            // 10 fps.
            if (fps < 12.0)
                report += tr("\n\nThat is slow enough to be visible as stutter. Turning off Parallax motion, or "
                             "making the window smaller, buys frame rate.");
        } else {
            report = tr("No frames drawn yet, so there is nothing measured to report.");
        }
        if (motionKind_ == ParallaxFlyby)
            report += tr("\n\nDrawing from %1 x %2 of the source.")
                          .arg(int(imageWidth_ * detailScale_ + 0.5))
                          .arg(int(imageHeight_ * detailScale_ + 0.5));
        report += gamepadShown_ ? tr("\n\nA gamepad is connected.")
                                : tr("\n\nNo gamepad connected; the mouse and keyboard drive it.");
    } else {
        report = tr("The live view cannot run:\n\n%1").arg(why.isEmpty() ? tr("it is not ready.") : why);
    }
    // Going fullscreen is offered even when the view cannot run, but then Cancel is the default
    // button, so pressing Enter does not do it by accident.
    const auto answer = Dialogs::question(this, tr("Present"), report + tr("\n\nGo fullscreen? Escape or F11 returns."),
                                          QMessageBox::Yes | QMessageBox::Cancel,
                                          ready ? QMessageBox::Yes : QMessageBox::Cancel);
    if (answer == QMessageBox::Yes)
        setPresenting(true);
}

void LiveViewWindow::setPresenting(bool on)
{
    // Nothing happens if the mode is already right, so a repeated call does not reset the window
    // state or the focus.
    if (on == presenting_)
        return;
    // Set before the window changes size, because frameArea uses it to choose between the whole
    // window and the space below the panel.
    presenting_ = on;
    if (on) {
        controlPanel_->hide();
        showFullScreen();
    } else {
        controlPanel_->show();
        showNormal();
    }
    markDirty();
    refreshOverlay();
    // The button that had the focus may just have been hidden with the panel. Keys such as Escape
    // and F11 have to reach the window itself.
    setFocus(Qt::OtherFocusReason);
}

// Resets the current motion only. In the flyby the whole framing is replaced, including the phase,
// so the sweep starts over as well.
void LiveViewWindow::resetView()
{
    if (motionKind_ == Flight3D)
        nav_.setFromCamera(startCamera_);
    else
        framing_ = startFraming_;
    markDirty();
    refreshOverlay();
}
