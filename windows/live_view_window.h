// The "Live View" tool window: the open image's scene flown through live,
// as a parallax flyby (a LiveFlybyCam framing of the 2.5D renderer) or as a
// 3D flight (a LiveCameraNav pose of a flight renderer), through render
// callbacks the main window installs. The window decides when and at what
// size and detail to render, times every frame against a 70 ms target,
// presents full screen and records poses for the pose sinks. Sizes in
// widget pixels, costs in milliseconds; GUI thread only. The frame clock
// and the gamepad reader can be replaced (tests drive time and input).
#pragma once

#include "app/gamepad.h"
#include "astrometry/object_labels.h"
#include "windows/live_camera_nav.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QElapsedTimer;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

class LiveViewWindow : public QWidget {
    Q_OBJECT
public:
    using FlightRenderer =
        std::function<QImage(const qve::Camera3D& pose, int width, int height, int samples, double surface)>;
    using ReadyCheck = std::function<bool(QString* why)>;
    using FlybyRenderer = std::function<QImage(const LiveFlybyCam& framing, int width, int height,
                                               double detailScale, bool parallaxMotion,
                                               const qvlabel::Options& labels)>;
    // A sink answers whether it took the recording into the flyby path.
    using FlightPoseSink = std::function<bool(const std::vector<qve::Camera3D>& poses, int framesPerLeg)>;
    using FlybyPoseSink = std::function<bool(const std::vector<LiveFlybyCam>& framings, int framesPerLeg)>;
    // Monotonic nanoseconds.
    using FrameClock = std::function<qint64()>;
    using GamepadReader = std::function<GamepadState()>;

    enum MotionKind { ParallaxFlyby = 0, Flight3D = 1 };

    static constexpr int kTickMs = 16;
    static constexpr int kSettleMs = 140;
    static constexpr int kAnimationMs = 33;
    static constexpr double kTargetFrameMs = 70.0;
    static constexpr double kReducedSizeFactor = 0.55;
    static constexpr double kMinLookGap = 0.08;

    explicit LiveViewWindow(QWidget* parent = nullptr);
    ~LiveViewWindow() override;

    void setFlightRenderer(FlightRenderer renderer, ReadyCheck ready);
    void setFlybyRenderer(FlybyRenderer renderer, ReadyCheck ready);
    void setFlightPoseSink(FlightPoseSink sink);
    void setFlybyPoseSink(FlybyPoseSink sink);
    void setFlightSamples(int n);
    void setImageSize(int width, int height, double aspect);
    void setStartCamera(const qve::Camera3D& camera);
    void setLabelOptions(const qvlabel::Options& options);
    void setSurface(double surface);
    void setParallaxMotion(double amount, double speed);
    void sceneChanged();

    // Told when the user changes the label boxes.
    std::function<void(const qvlabel::Options&)> onLabelOptionsChanged;

    // Input and recording.
    void pollGamepad(double dt);
    void capturePose();
    void updateRecordingUi();
    void setPresenting(bool on);
    // The recording of one motion kind not yet taken by its sink (0 once
    // sent, until the list changes again).
    int unsentCount(int kind) const;
    // "Send to flyby path" for one motion kind; whether its sink took it.
    bool sendRecording(int kind);
    // Both lists emptied: the recording belonged to the document that went.
    void discardRecording();

    // Null restores the window's own monotonic clock, or pollGamepad.
    void setFrameClock(FrameClock clock);
    void setGamepadReader(GamepadReader reader);

    // Where frames go: below the visible control panel, the whole window
    // while presenting; the parallax frame is fitted to the frame aspect.
    QRect frameArea() const;
    QRect fittedRect() const;

    int motionKind() const { return motionKind_; }
    const LiveCameraNav& navigator() const { return nav_; }
    const LiveFlybyCam& framing() const { return framing_; }
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }
    double frameAspect() const { return frameAspect_; }
    double detailScale() const { return detailScale_; }
    // The next parallax frame is drawn from the full-size inputs: the full
    // detail box is on, or the sweep is off and nothing moves.
    bool fullDetailFrame() const;
    double surface() const { return surface_; }
    int flightSamples() const { return flightSamples_; }
    double parallaxAmount() const { return parallaxAmount_; }
    double parallaxSpeed() const { return parallaxSpeed_; }
    bool parallaxMotionOn() const { return parallaxOn_; }
    const qvlabel::Options& labelOptions() const { return labels_; }
    const QImage& frame() const { return frame_; }
    const QString& message() const { return message_; }
    bool isMoving() const { return moving_; }
    bool isDirty() const { return dirty_; }
    bool isPresenting() const { return presenting_; }
    double lastFrameCost() const { return lastCost_; }
    double smoothedFrameCost() const { return smoothedCost_; }
    const std::vector<qve::Camera3D>& recordedPoses() const { return recordedPoses_; }
    const std::vector<LiveFlybyCam>& recordedFramings() const { return recordedFramings_; }
    QTimer* tickTimer() const { return tickTimer_; }
    QTimer* settleTimer() const { return settleTimer_; }
    QTimer* animationTimer() const { return animationTimer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void buildControls();
    void updateModeControls();
    void updateLabelBoxes();
    void refreshOverlay();
    void markDirty() { dirty_ = true; }

    void tick();
    void settle();
    void animate();
    void renderFrame();
    void renderFlight();
    void renderFlyby();
    void noteFrameCost(qint64 startNs);
    void adaptDetail();
    qint64 now() const;

    void presentClicked();
    void resetView();
    void removeLast();
    void clearRecording();
    void sendToFlybyPath();
    void labelBoxToggled();

    // Every camera input: moving, settle restarted.
    void beginMotion();
    void endMotion();
    // Screen sense in every mode: a positive rise moves the view up.
    void panView(double side, double rise);
    void keyMove(double forward, double side, double vertical);
    bool poseRecordable() const;
    int recordedCount() const;

    FlightRenderer flightRenderer_;
    ReadyCheck flightReady_;
    FlybyRenderer flybyRenderer_;
    ReadyCheck flybyReady_;
    int motionKind_ = ParallaxFlyby;
    LiveFlybyCam framing_;
    LiveFlybyCam startFraming_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    double frameAspect_ = 0.0;
    QRect imageRect_;
    bool parallaxOn_ = true;
    QTimer* animationTimer_ = nullptr;
    double detailScale_ = 0.25;
    bool tooSlow_ = false;
    QComboBox* motionCombo_ = nullptr;
    QCheckBox* parallaxBox_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    qvlabel::Options labels_;
    QCheckBox* labelBoxes_[5] = {};
    bool prevButtons_[4] = {};
    bool gamepadShown_ = false;
    QLabel* gamepadLabel_ = nullptr;
    bool presenting_ = false;
    QWidget* controlPanel_ = nullptr;
    QPushButton* presentButton_ = nullptr;
    LiveCameraNav nav_;
    int flightSamples_ = 6;
    QImage frame_;
    QString message_;
    bool moving_ = false;
    double movingRate_ = 0.0; // frames a second last measured while the 3D camera moved
    QTimer* tickTimer_ = nullptr;
    QTimer* settleTimer_ = nullptr;
    bool dirty_ = true;
    std::unique_ptr<QElapsedTimer> ownClock_;
    FrameClock clock_;
    GamepadReader gamepadReader_;
    double lastCost_ = 0.0;
    double smoothedCost_ = 0.0;
    int mouseButton_ = 0;
    QPoint lastMouse_;
    QComboBox* cameraCombo_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QCheckBox* fullDetailBox_ = nullptr;
    QSlider* surfaceSlider_ = nullptr;
    QLabel* surfaceValueLabel_ = nullptr;
    double surface_ = 0.2;
    qve::Camera3D startCamera_;
    FlightPoseSink flightSink_;
    std::vector<qve::Camera3D> recordedPoses_;
    FlybyPoseSink flybySink_;
    std::vector<LiveFlybyCam> recordedFramings_;
    // Each list as it stands was taken by its sink.
    bool posesSent_ = false;
    bool framingsSent_ = false;
    QDoubleSpinBox* amountBox_ = nullptr;
    QDoubleSpinBox* speedBox_ = nullptr;
    double parallaxAmount_ = -1.0;
    double parallaxSpeed_ = 0.18;
    QPushButton* captureButton_ = nullptr;
    QPushButton* removeLastButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QSpinBox* framesPerLegBox_ = nullptr;
    QLabel* recordingLabel_ = nullptr;
};
