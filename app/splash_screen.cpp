/*
 * Draws the title scene in fixed 800 x 480 coordinates, with all movement computed from one time
 * value. The constructor sets up the window by mode, loads photo and fonts, scatters the twinkles
 * and starts a clock and a repeating timer that requests repaints. paintEvent prepares clipping
 * and, outside mode 0, scaling; paintScene then paints back to front, from photo and shading to
 * the texts. Outside mode 0 the input handlers turn double clicks and dropped files into signals,
 * while in mode 0 they leave the events to the base class.
 */
#include "app/splash_screen.h"

#include "app/pdrop_paths.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

const QColor kBackground(9, 12, 22);
const QColor kPale(238, 241, 247);
const QColor kMuted(92, 107, 138);
const QColor kWarm(255, 233, 194);
const QColor kCyan(143, 178, 255);
const QColor kRed(229, 72, 77);
const QColor kAmber(245, 166, 35);
const QColor kGreen(76, 175, 80);
const QColor kShade(4, 6, 12);

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// Maps the unit circle onto rect and fills it with a radial gradient of the
// given stops.
void fillRadialGradient(QPainter& p, const QRectF& rect,
                        std::initializer_list<std::pair<double, QColor>> stops) {
    p.save();
    p.translate(rect.center());
    // The unequal scale turns the unit circle into an ellipse touching the sides of rect. Beyond
    // radius 1 the last stop's colour continues into the corners, so it must be transparent if the
    // corners are to stay untouched.
    p.scale(rect.width() / 2.0, rect.height() / 2.0);
    QRadialGradient g(QPointF(0, 0), 1.0);
    for (const auto& [at, colour] : stops) g.setColorAt(at, colour);
    p.fillRect(QRectF(-1, -1, 2, 2), g);
    p.restore();
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// lies in [0, 1) and never reaches 1.
double unitDraw() {
    return double(QRandomGenerator::global()->generate64() >> 11) * 0x1.0p-53;
}

// The font is borrowed and must outlive the paintCentredRuns call.
struct Run {
    QString text;
    const QFont* font;
    QColor colour;
};

// Draws runs on one baseline, centred as a whole on the 800-unit width.
void paintCentredRuns(QPainter& p, const std::vector<Run>& runs, double baseline) {
    double total = 0.0;
    for (const Run& r : runs) total += QFontMetricsF(*r.font).horizontalAdvance(r.text);
    // Runs 300 units wide in total start at x = 250 and end at 550.
    double x = (800.0 - total) / 2.0;
    for (const Run& r : runs) {
        p.setFont(*r.font);
        p.setPen(r.colour);
        p.drawText(QPointF(x, baseline), r.text);
        x += QFontMetricsF(*r.font).horizontalAdvance(r.text);
    }
}

// Returns an empty string when the resource cannot be loaded or holds no family, which the caller
// uses as its failure sign.
QString firstFamily(const QString& resource) {
    const int id = QFontDatabase::addApplicationFont(resource);
    if (id < 0) return QString();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
}

} // namespace

const SplashFonts& registerSplashFonts() {
    // The static initialiser runs on the first call only, and later calls return the same result.
    // The application object must exist by then, because Qt's font database depends on it.
    static const SplashFonts fonts = [] {
        SplashFonts f;
        f.light = firstFamily(":/fonts/Raleway-Light.ttf");
        f.extraLight = firstFamily(":/fonts/Raleway-ExtraLight.ttf");
        f.bold = firstFamily(":/fonts/Raleway-Bold.ttf");
        f.black = firstFamily(":/fonts/Raleway-Black.ttf");
        // Only the light and bold faces are used for the title, so a failure of the other two does
        // not trigger the fallback families.
        f.ok = !f.light.isEmpty() && !f.bold.isEmpty();
        return f;
    }();
    return fonts;
}

SplashScreen::SplashScreen(QWidget* parent) : SplashScreen(0, parent) {}

SplashScreen::SplashScreen(int mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    if (mode_ == 0) {
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // Leaves the corners outside the rounded clip of paintEvent see-through.
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(800, 480);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(400, 240));
    } else {
        setAcceptDrops(true);
    }
    // If loading fails the pixmap stays null, and paintScene shows the plain background instead.
    photo_.load(":/splash/splash_photo.jpg");

    const SplashFonts& fonts = registerSplashFonts();
    titleFont_.setFamilies(fonts.ok ? QStringList{fonts.light, "Candara", "Segoe UI"}
                                    : QStringList{"Optima", "Candara", "Segoe UI"});
    // Sizes are in pixels, not points, because the scene is laid out in its own units and the
    // painter's scale enlarges the text along with everything else.
    titleFont_.setPixelSize(50);
    titleFont_.setWeight(QFont::Weight(300));
    // Copied after the size is set, so the bold font shares the 50-pixel size and only family and
    // weight differ.
    titleBoldFont_ = titleFont_;
    titleBoldFont_.setFamilies(fonts.ok ? QStringList{fonts.bold, "Candara", "Segoe UI"}
                                        : QStringList{"Optima", "Candara", "Segoe UI"});
    titleBoldFont_.setWeight(QFont::Weight(fonts.ok ? 700 : 600));
    uiFont_.setFamilies({"Segoe UI", "Noto Sans", "sans-serif"});
    uiFont_.setPixelSize(13);
    monoFont_.setFamilies({"Cascadia Code", "Consolas", "Courier New"});
    monoFont_.setPixelSize(10);

    twinkles_.reserve(36);
    // Radii fall in 3 to 8.5, brightness in 0.82 to 1 and speed in 0.25 to 0.6 radians per second.
    // The draws happen once per widget; later frames only move the spots around these positions.
    for (int i = 0; i < 36; ++i) {
        Twinkle t;
        t.x = 800.0 * unitDraw();
        t.y = 480.0 * unitDraw();
        t.radius = 3.0 + 5.5 * unitDraw();
        t.brightness = 0.82 + 0.18 * unitDraw();
        t.phase = 2.0 * kPi * unitDraw();
        t.speed = 0.25 + 0.35 * unitDraw();
        twinkles_.push_back(t);
    }
    // The order matters: it gives the discs their numbers and the arrows their direction.
    constellation_ = {{620, 395}, {650, 375}, {682, 383}, {706, 358}, {672, 338}};

    // The fades count from construction, not from the moment the widget is first shown.
    clock_.start();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // About 30 frames per second.
    timer_->start(33);
}

SplashScreen::~SplashScreen() = default;

// Stops only the periodic repaints. The clock runs on, so a later repaint for another reason shows
// the scene at the then current time.
void SplashScreen::stopAnimation() { timer_->stop(); }

const QFont& SplashScreen::sceneFont(int index) const {
    switch (index) {
    case 0: return titleFont_;
    case 1: return titleBoldFont_;
    case 2: return uiFont_;
    default: return monoFont_;
    }
}

// Reports the family the system actually matched, which can differ from the one requested.
QString SplashScreen::resolvedFamily(int index) const {
    return QFontInfo(sceneFont(index)).family();
}

QString SplashScreen::resolvedStyle(int index) const {
    const QFontInfo info(sceneFont(index));
    return info.styleName() + " w" + QString::number(info.weight());
}

double SplashScreen::animationTime() const {
    // Zero counts as a pinned time, so the very first frame can be drawn on request.
    return timeOverride_ >= 0.0 ? timeOverride_ : clock_.elapsed() / 1000.0;
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double t = animationTime();
    if (mode_ != 0) {
        p.fillRect(rect(), kBackground);
        // The smaller ratio keeps the whole scene visible and its proportions intact. A 1600 x 720
        // widget gives s = 1.5 and a 1200 x 720 scene with 200 pixels of background on either
        // side.
        const double s = std::min(height() / 480.0, width() / 800.0);
        if (s <= 0.0) return;
        const QRectF scene((width() - 800.0 * s) / 2.0, (height() - 480.0 * s) / 2.0, 800.0 * s,
                           480.0 * s);
        QPainterPath clip;
        clip.addRoundedRect(scene, 8.0 * s, 8.0 * s);
        // The clip is in widget pixels, with its radius already scaled, so it has to be set before
        // the painter is moved and scaled.
        p.setClipPath(clip);
        p.translate(scene.topLeft());
        p.scale(s, s);
        paintScene(p, t);
    } else {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8.0, 8.0);
        p.setClipPath(clip);
        paintScene(p, t);
    }
}

void SplashScreen::paintScene(QPainter& p, double t) {
    const double titleFade = std::min(t / 1.1, 1.0);
    // The title is fully visible at 1.1 s. The subtitle starts at 0.25 s, is half visible at 0.95
    // s and complete at 1.65 s.
    const double subtitleFade = std::clamp((t - 0.25) / 1.4, 0.0, 1.0);

    p.fillRect(QRectF(0, 0, 800, 480), kBackground);
    if (!photo_.isNull()) {
        // k swings from 0 to 1 and back every 50 seconds, so the photo starts unzoomed and is
        // largest, at 1.04, after 25 seconds.
        const double k = 0.5 - 0.5 * std::cos(2.0 * kPi * t / 50.0);
        p.save();
        p.translate(400, 240);
        p.scale(1.0 + 0.04 * k, 1.0 + 0.04 * k);
        p.translate(-12.8 * k - 400, -4.8 * k - 240);
        // The photo overhangs the scene by 48 units at the sides and 28.8 at top and bottom, so
        // the drift of up to 12.8 and 4.8 units never uncovers an edge.
        p.drawPixmap(QRectF(-48, -28.8, 896, 537.6), photo_, QRectF(photo_.rect()));
        p.restore();
    }
    paintVignette(p);
    paintConstellation(p, t);
    paintTwinkles(p, t);

    p.save();
    p.setOpacity(0.92);
    p.setBrush(Qt::NoBrush);
    // The rings sway in opposite directions around (400, 140). Their centres are 6 - 2a apart
    // horizontally, between 3.8 and 8.2 units, so they never coincide.
    const double a = 1.1 * std::sin(0.09 * t);
    const double b = 0.7 * std::cos(0.07 * t);
    p.setPen(QPen(kCyan, 1.3));
    p.drawEllipse(QPointF(397 + a, 140 + b), 9, 9);
    p.setPen(QPen(kRed, 1.3));
    p.drawEllipse(QPointF(403 - a, 140 - b), 9, 9);
    p.restore();

    paintTitle(p, titleFade);
    if (subtitleFade > 0.0) paintSubtitle(p, subtitleFade);
    if (mode_ == 0) paintProgressSweep(p, t);

    p.save();
    p.setFont(monoFont_);
    const QString version = QStringLiteral("v1.2.0");
    // Measuring the text first makes it end at x = 780 whatever its length. The dark copy one unit
    // lower is painted first and acts as a shadow.
    const double x = 780.0 - QFontMetricsF(monoFont_).horizontalAdvance(version);
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(QPointF(x, 465), version);
    p.setPen(withAlpha(kMuted, 216));
    p.drawText(QPointF(x, 464), version);
    p.restore();
}

void SplashScreen::paintVignette(QPainter& p) {
    // The first ellipse darkens the middle, behind the title. The second is clear out to 44% of
    // its radius and then darkens towards the border, with the corners keeping its darkest shade.
    fillRadialGradient(p, QRectF(32, 105.6, 736, 326.4),
                       {{0.0, withAlpha(kShade, 209)},
                        {0.4, withAlpha(kShade, 158)},
                        {0.7, withAlpha(kShade, 71)},
                        {1.0, withAlpha(kShade, 0)}});
    fillRadialGradient(p, QRectF(0, -19.2, 800, 528),
                       {{0.0, withAlpha(kShade, 0)},
                        {0.44, withAlpha(kShade, 0)},
                        {0.82, withAlpha(kShade, 107)},
                        {1.0, withAlpha(kShade, 209)}});
}

void SplashScreen::paintConstellation(QPainter& p, double t) {
    p.save();
    p.setOpacity(0.34);
    // Opacity and drift are set once for the whole figure, so lines, arrows and discs move
    // together.
    p.translate(1.6 * std::sin(0.06 * t), std::cos(0.05 * t));
    const QPointF arrow[3] = {{-3, -2.4}, {3, 0}, {-3, 2.4}};
    // Comparing i + 1 with the size, rather than i with size - 1, avoids unsigned wrap-around for
    // an empty list.
    for (size_t i = 0; i + 1 < constellation_.size(); ++i) {
        const QPointF a = constellation_[i], b = constellation_[i + 1];
        p.setPen(QPen(kAmber, 1.1, Qt::SolidLine));
        p.drawLine(a, b);
        p.save();
        p.translate((a + b) / 2.0);
        // The arrow shape points right and is turned to the segment's direction. Both y and
        // painter angles run downwards and clockwise, so no sign change is needed: (620, 395) to
        // (650, 375) gives about -34 degrees, up and to the right.
        p.rotate(std::atan2(b.y() - a.y(), b.x() - a.x()) * 180.0 / kPi);
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        p.drawPolygon(arrow, 3);
        p.restore();
    }
    QFont numberFont = monoFont_;
    numberFont.setPixelSize(7);
    numberFont.setWeight(QFont::Bold);
    // A separate loop, so that the discs are painted over the ends of all lines.
    for (size_t i = 0; i < constellation_.size(); ++i) {
        const QPointF c = constellation_[i];
        p.setPen(QPen(QColor(255, 255, 255, 217), 0.9));
        p.setBrush(i == 0 ? kGreen : kAmber);
        p.drawEllipse(c, 7, 7);
        p.setFont(numberFont);
        p.setPen(QColor(20, 33, 15));
        p.drawText(QRectF(c.x() - 7, c.y() - 7, 14, 14), Qt::AlignCenter, QString::number(i + 1));
    }
    p.restore();
}

void SplashScreen::paintTwinkles(QPainter& p, double t) {
    p.save();
    p.setPen(Qt::NoPen);
    for (const Twinkle& w : twinkles_) {
        // Each spot wanders at most 10 units from its start on either axis. The factor 0.8 lets
        // the vertical movement fall out of step with the horizontal one, so the path is not a
        // plain circle.
        const double cx = w.x + 10.0 * std::sin(w.phase + t * w.speed);
        const double cy = w.y + 10.0 * std::cos(w.phase + 0.8 * t * w.speed);
        fillRadialGradient(p, QRectF(cx - w.radius, cy - w.radius, 2 * w.radius, 2 * w.radius),
                           {{0.0, QColor(255, 255, 255, int(w.brightness * 255))},
                            {0.25, QColor(255, 255, 255, int(w.brightness * 178.5))},
                            {0.7, withAlpha(kPale, 0)}});
    }
    p.restore();
}

void SplashScreen::paintTitle(QPainter& p, double fade) {
    p.save();
    p.setOpacity(fade);
    paintCentredRuns(p,
                     {{"Quar", &titleFont_, withAlpha(kPale, 234)},
                      {"vel", &titleBoldFont_, kPale},
                      {" Studio", &titleFont_, withAlpha(kPale, 234)}},
                     210.0 + 10.0 * (1.0 - fade));
    p.restore();
}

void SplashScreen::paintSubtitle(QPainter& p, double fade) {
    p.save();
    p.setOpacity(fade);
    paintCentredRuns(p,
                     {{"stereoscopic ", &uiFont_, kMuted},
                      {"real depth", &uiFont_, kWarm},
                      {" from a single photo", &uiFont_, kMuted}},
                     250.0);
    p.restore();
}

void SplashScreen::paintProgressSweep(QPainter& p, double t) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kPale, 35));
    p.drawRoundedRect(QRectF(300, 280, 200, 2), 1, 1);
    // The sweep repeats every 2.4 seconds and follows the animation time alone, not any real
    // progress. At t = 3.6 progress is 0.5 and the highlight spans 370 to 430, the middle of the
    // track.
    const double progress = std::fmod(t, 2.4) / 2.4;
    const QRectF highlight(300 + 260 * progress - 60, 280, 60, 2);
    QLinearGradient g(highlight.topLeft(), highlight.topRight());
    g.setColorAt(0.0, withAlpha(kCyan, 0));
    g.setColorAt(0.5, kCyan);
    g.setColorAt(1.0, withAlpha(kCyan, 0));
    p.setBrush(g);
    p.drawRoundedRect(highlight, 1, 1);
    p.restore();
}

void SplashScreen::mouseDoubleClickEvent(QMouseEvent* event) {
    if (mode_ != 0 && event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    // Mode 0 and buttons other than the left keep the default handling.
    QWidget::mouseDoubleClickEvent(event);
}

void SplashScreen::dragEnterEvent(QDragEnterEvent* event) {
    if (mode_ != 0 && hasLocalFileUrl(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragEnterEvent(event);
}

void SplashScreen::dragMoveEvent(QDragMoveEvent* event) {
    // Qt asks again while the drag moves, so the test made on entering is repeated here.
    if (mode_ != 0 && hasLocalFileUrl(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QWidget::dragMoveEvent(event);
}

void SplashScreen::dropEvent(QDropEvent* event) {
    if (mode_ != 0) {
        const QStringList paths = localFilePaths(event->mimeData());
        // A drop that yields no local path is not accepted here and goes on to the base class, so
        // filesDropped never carries an empty list.
        if (!paths.isEmpty()) {
            event->acceptProposedAction();
            emit filesDropped(paths);
            return;
        }
    }
    QWidget::dropEvent(event);
}
