// The animated 800 x 480 title scene: the frameless start-up splash (mode 0)
// and, in any other mode, the welcome view of an empty main window, which
// scales the scene into its size and accepts double clicks and dropped
// local files. Everything is drawn per frame from the animation time.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <vector>

class QPainter;
class QTimer;

// The four Raleway faces registered once per process from the resources.
struct SplashFonts {
    QString light, extraLight, bold, black;
    bool ok = false;
};
const SplashFonts& registerSplashFonts();

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    struct Twinkle {
        double x, y, radius, brightness, phase, speed;
    };

    explicit SplashScreen(QWidget* parent = nullptr);
    SplashScreen(int mode, QWidget* parent);
    ~SplashScreen() override;

    void stopAnimation();
    // Font index 0 title, 1 title bold, 2 UI, 3 mono.
    QString resolvedFamily(int index) const;
    QString resolvedStyle(int index) const;

    int mode() const { return mode_; }
    QTimer* animationTimer() const { return timer_; }
    const std::vector<Twinkle>& twinkles() const { return twinkles_; }
    const QFont& sceneFont(int index) const;
    // Pins the animation clock to a time in seconds (negative: the running
    // clock again), so a frame can be drawn at a chosen moment.
    void setAnimationTimeOverride(double seconds) { timeOverride_ = seconds; }
    double animationTime() const;

signals:
    void doubleClicked();
    void filesDropped(const QStringList& paths);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void paintScene(QPainter& p, double t);
    void paintVignette(QPainter& p);
    void paintConstellation(QPainter& p, double t);
    void paintTwinkles(QPainter& p, double t);
    void paintTitle(QPainter& p, double fade);
    void paintSubtitle(QPainter& p, double fade);
    void paintProgressSweep(QPainter& p, double t);

    int mode_ = 0;
    QPixmap photo_;
    QFont titleFont_, titleBoldFont_, uiFont_, monoFont_;
    std::vector<Twinkle> twinkles_;
    std::vector<QPointF> constellation_;
    QElapsedTimer clock_;
    QTimer* timer_ = nullptr;
    double timeOverride_ = -1.0;
};
