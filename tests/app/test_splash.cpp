// Splash and welcome view: construction per mode, fonts, the animation
// timer (fired here, never waited for), the title and subtitle fades, the
// scaled welcome scene, and the welcome view's drops and double clicks.
// Screenshots of both modes go to the build folder's screenshots folder.
#include "app/splash_screen.h"
#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fixing the animation time makes the frame depend on t instead of the clock. Rendering into an
// image needs no shown window, and at the default size one scene unit is one pixel.
QImage renderAt(SplashScreen& s, double t, QSize size = QSize(800, 480)) {
    s.resize(size);
    s.setAnimationTimeOverride(t);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    s.render(&img);
    return img;
}

// Bright pixels of a scene rectangle, leaving out every spot a twinkle can
// reach (they drift up to 10 units around their place).
int brightPixels(const SplashScreen& s, const QImage& img, const QRect& box,
                 bool (*match)(const QColor&)) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            bool nearTwinkle = false;
            // Twinkle places are in scene units and x, y in pixels, so the comparison holds only
            // for an image of 800 x 480. The 11 is the drift of 10 plus one unit for soft edges.
            for (const SplashScreen::Twinkle& w : s.twinkles())
                if (std::hypot(x - w.x, y - w.y) <= w.radius + 11) nearTwinkle = true;
            if (!nearTwinkle && match(img.pixelColor(x, y))) ++n;
        }
    return n;
}

// The three tests differ in strictness: pale wants clearly bright pixels, faint also takes
// half-faded or smoothed edges, and warm wants red well above blue, which leaves out white and
// grey.
bool pale(const QColor& c) { return c.lightness() > 150; }
bool faint(const QColor& c) { return c.lightness() > 60; }
bool warm(const QColor& c) { return c.red() > 120 && c.red() - c.blue() > 25; }

// QTimer emits timeout only for an event carrying its own id, so the timer must be active when
// this is called. Delivery is direct, and the slots have run by the time it returns.
void fireTimer(QTimer* timer) {
    QTimerEvent event(timer->timerId());
    QCoreApplication::sendEvent(timer, &event);
}

TEST(Splash, StartupAndWelcomeModesDifferInWindowSetUp) {
    SplashScreen startup;
    EXPECT_EQ(startup.mode(), 0);
    EXPECT_TRUE(startup.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(startup.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(startup.windowType(), Qt::SplashScreen);
    EXPECT_TRUE(startup.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(startup.minimumSize(), QSize(800, 480));
    // Equal minimum and maximum sizes fix the startup window at the scene's own size.
    EXPECT_EQ(startup.maximumSize(), QSize(800, 480));

    QWidget host;
    // Mode 1 is the embedded view. It is declared after its parent, so it is destroyed first and
    // the parent does not delete an object on the stack.
    SplashScreen welcome(1, &host);
    EXPECT_FALSE(welcome.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(welcome.testAttribute(Qt::WA_TranslucentBackground));
    // This is Qt's default maximum, meaning that the embedded view has no size limit of its own.
    EXPECT_EQ(welcome.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(welcome.twinkles().size(), 36u);
    for (const SplashScreen::Twinkle& w : welcome.twinkles()) {
        EXPECT_GE(w.x, 0.0);
        EXPECT_LT(w.x, 800.0);
        EXPECT_GE(w.radius, 3.0);
        EXPECT_LT(w.radius, 8.5);
        EXPECT_GE(w.brightness, 0.82);
        EXPECT_GE(w.speed, 0.25);
        EXPECT_LT(w.speed, 0.6);
    }
}

TEST(Splash, AnimationTimerRepaintsUntilStopped) {
    SplashScreen s(1, nullptr);
    QTimer* timer = s.animationTimer();
    ASSERT_NE(timer, nullptr);
    // 33 ms between ticks gives about 30 frames a second.
    EXPECT_EQ(timer->interval(), 33);
    EXPECT_TRUE(timer->isActive());
    s.resize(800, 480);
    s.show();
    // Delivers the paint caused by show before the counter is installed, so that it is not taken
    // for the result of a tick.
    QCoreApplication::processEvents();
    // Each tick schedules a repaint; the paint shows the frame of that moment.
    int paints = 0;
    struct Counter : QObject {
        int* n;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*n;
            // Returning false passes the event on, so the view still paints while being counted.
            return false;
        }
    } counter;
    counter.n = &paints;
    s.installEventFilter(&counter);
    fireTimer(timer);
    // The repaint is only requested by the tick and arrives through the event queue, so the queue
    // has to be emptied before counting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // At least one instead of exactly one, because the timer is still running and may tick by
    // itself meanwhile.
    EXPECT_GE(paints, 1);
    s.stopAnimation();
    EXPECT_FALSE(timer->isActive());
}

TEST(Splash, FontsComeFromTheResourcesOrFallBack) {
    SplashScreen s;
    const SplashFonts& fonts = registerSplashFonts();
    // Both outcomes are valid: with the fonts registered the families come from them, otherwise a
    // list of system families and a lighter weight stand in. The pixel sizes below hold either
    // way.
    if (fonts.ok) {
        EXPECT_EQ(s.sceneFont(0).families().front(), fonts.light);
        EXPECT_EQ(s.sceneFont(1).families().front(), fonts.bold);
        EXPECT_EQ(s.sceneFont(1).weight(), QFont::Bold);
        EXPECT_EQ(s.resolvedFamily(0), fonts.light);
        EXPECT_TRUE(s.resolvedStyle(1).endsWith(" w700")) << s.resolvedStyle(1).toStdString();
        EXPECT_FALSE(fonts.black.isEmpty());
        EXPECT_FALSE(fonts.extraLight.isEmpty());
    } else {
        EXPECT_EQ(s.sceneFont(0).families(), (QStringList{"Optima", "Candara", "Segoe UI"}));
        EXPECT_EQ(s.sceneFont(1).weight(), QFont::DemiBold);
    }
    EXPECT_EQ(s.sceneFont(0).pixelSize(), 50);
    EXPECT_EQ(s.sceneFont(2).pixelSize(), 13);
    EXPECT_EQ(s.sceneFont(3).pixelSize(), 10);
    EXPECT_EQ(&registerSplashFonts(), &fonts);  // registered once
}

TEST(Splash, TitleAndSubtitleFadeIn) {
    SplashScreen s;
    // Scene rectangles that equal pixel rectangles at 800 x 480: the title covers rows 165 to 214,
    // the subtitle rows 236 to 253.
    const QRect title(220, 165, 360, 50);
    const QRect subtitle(230, 236, 340, 18);
    const QImage start = renderAt(s, 0.0);
    EXPECT_EQ(brightPixels(s, start, title, pale), 0);
    EXPECT_EQ(brightPixels(s, start, subtitle, warm), 0);
    // A quarter of a second in, the subtitle must still be dark, so its fade cannot simply start
    // with the animation.
    const QImage early = renderAt(s, 0.24);
    EXPECT_EQ(brightPixels(s, early, subtitle, warm), 0);
    const QImage full = renderAt(s, 1.65);
    EXPECT_GT(brightPixels(s, full, title, pale), 200);
    EXPECT_GT(brightPixels(s, full, subtitle, warm), 10);
    // Fully risen at 1.1 s: nothing of the title below its baseline's glyph bottoms.
    const QImage risen = renderAt(s, 1.1);
    EXPECT_EQ(brightPixels(s, risen, QRect(220, 214, 360, 8), faint), 0);
    const QImage rising = renderAt(s, 0.55);
    // Halfway up, the title still sits lower than its final place, so its pixels reach rows 212 to
    // 215. Rows 214 and 215 are also in the strip found empty at 1.1 s, which shows the movement.
    // The faint test is used because the text is still fading in.
    EXPECT_GT(brightPixels(s, rising, QRect(220, 212, 360, 4), faint), 0);
    renderAt(s, 1.65).save(screenshotPath("splash_startup.png"));
}

TEST(Splash, WelcomeViewScalesTheSceneIntoItsSize) {
    SplashScreen s(1, nullptr);
    // The scale is the smaller of 400/800 and 480/480, so 0.5. The scene becomes 240 rows high,
    // which leaves (480 - 240) / 2 = 120 rows above and below.
    const QImage img = renderAt(s, 1.65, QSize(400, 480));
    const QColor background(9, 12, 22);
    // Scale 0.5: a 400 x 240 scene centred, bands of background above and below.
    for (int y : {0, 60, 118, 362, 420, 479})
        for (int x = 0; x < 400; x += 7)
            ASSERT_EQ(img.pixelColor(x, y), background) << x << "," << y;
    int lit = 0;
    for (int y = 120; y < 360; ++y)
        for (int x = 0; x < 400; ++x)
            if (img.pixelColor(x, y).lightness() > 150) ++lit;
    // The background has a lightness of about 15, so pixels above 150 can only come from the
    // scene; without this check an empty view would pass.
    EXPECT_GT(lit, 100);
    img.save(screenshotPath("splash_welcome_400x480.png"));
}

// The caller owns the returned object; here it is always handed to sendDrag, which deletes it.
QMimeData* urls(const QList<QUrl>& list) {
    auto* mime = new QMimeData;
    mime->setUrls(list);
    return mime;
}

// Sends one drag event of type E carrying mime (then deleted) to w; true
// when w accepted it.
template <class E>
bool sendDrag(QWidget& w, QMimeData* mime) {
    E event(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Clears the accepted flag first, so that a true result can only come from the widget's
    // handler.
    event.ignore();
    QCoreApplication::sendEvent(&w, &event);
    // The event does not own its data. It may go now because sendEvent has finished and only the
    // accepted flag is read afterwards.
    delete mime;
    return event.isAccepted();
}

bool drop(QWidget& w, QMimeData* mime) { return sendDrag<QDropEvent>(w, mime); }
bool dragEnter(QWidget& w, QMimeData* mime) { return sendDrag<QDragEnterEvent>(w, mime); }

TEST(Splash, WelcomeViewTakesLocalFilesOnly) {
    SplashScreen s(1, nullptr);
    QSignalSpy dropped(&s, &SplashScreen::filesDropped);
    EXPECT_FALSE(dragEnter(s, urls({QUrl("https://example.org/a.xisf")})));
    EXPECT_FALSE(drop(s, urls({QUrl("https://example.org/a.xisf")})));
    EXPECT_EQ(dropped.count(), 0);
    // One local file among the URLs is enough for the drag to be accepted; the others are left out
    // at the drop.
    EXPECT_TRUE(dragEnter(s, urls({QUrl("https://example.org/a"), QUrl::fromLocalFile("/d/b.xisf")})));
    EXPECT_TRUE(drop(s, urls({QUrl::fromLocalFile("/d/a b.xisf"), QUrl("https://example.org/x"),
                              QUrl::fromLocalFile("/d/c.qvproj")})));
    ASSERT_EQ(dropped.count(), 1);
    // One drop gives one signal with all local paths in their original order, as plain paths with
    // the space kept.
    EXPECT_EQ(dropped[0][0].toStringList(), (QStringList{"/d/a b.xisf", "/d/c.qvproj"}));

    QSignalSpy clicked(&s, &SplashScreen::doubleClicked);
    QTest::mouseDClick(&s, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseDClick(&s, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(Splash, StartupSplashIgnoresDropsAndDoubleClicks) {
    SplashScreen s;
    QSignalSpy dropped(&s, &SplashScreen::filesDropped);
    QSignalSpy clicked(&s, &SplashScreen::doubleClicked);
    EXPECT_FALSE(dragEnter(s, urls({QUrl::fromLocalFile("/d/a.xisf")})));
    // The return value is left unchecked on purpose of scope: what counts here is that no signal
    // follows.
    drop(s, urls({QUrl::fromLocalFile("/d/a.xisf")}));
    QTest::mouseDClick(&s, Qt::LeftButton);
    EXPECT_EQ(dropped.count(), 0);
    EXPECT_EQ(clicked.count(), 0);
}

} // namespace
