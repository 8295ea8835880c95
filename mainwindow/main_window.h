// The one top-level window of the program. It owns the open document as
// plain members, turns control changes into renders of the current view
// (a 120 ms single-shot timer coalesces bursts) and runs every long job
// behind an application-modal progress window on the GUI thread.
#pragma once

#include "astrometry/object_labels.h"
#include "astrometry/wcs_handle.h"
#include "engine/depth_actions.h"
#include "engine/image.h"
#include "engine/params.h"
#include "files/project_file.h"
#include "mainwindow/control_panel_widgets.h"
#include "stars/star_records.h"

#include <QByteArray>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

namespace status {
struct Facts;
}

class PreviewView;
class QAction;
class QActionGroup;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QSlider;
class QLabel;
class QSplitter;
class QStackedLayout;
class QTimer;
class QToolButton;
class SplashScreen;

// One manual plate-solve reference point: image pixels and the object name.
struct ManualSolvePoint {
    double x = 0.0;
    double y = 0.0;
    QString name;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up task posted by the entry point once the window is shown.
    void runStartupChecks();

    int currentOutputMode() const;
    QAction* outputModeAction(int mode) const;

    // Runs a long synchronous body under the wait cursor. A body that runs
    // inside another one runs at once; entries that reach the window
    // through the event loop meanwhile wait until the outer body returns.
    void busyCall(const std::function<void()>& body);
    void busyStatus(const QString& text);

    // Document.
    bool hasImage() const;
    void loadImageFromPath(const QString& path);
    static bool decodeImageFile(const QString& path, QImage& image, qve::Image& pixels,
                                qve::Wcs* wcs, QByteArray* rawBytes, QString* error);
    int askCarryOver(int newWidth, int newHeight);
    void rescaleCarriedOver(int oldWidth, int oldHeight, int newWidth, int newHeight);
    void offerFlybyRescale(int newWidth, int newHeight, const std::function<void()>& beforePrompt,
                           const std::function<void()>& afterPrompt, bool withoutAsking);
    bool maybeSave();
    void setProjectPath(const QString& path);
    void setImageControlsEnabled(bool enabled);

    // Render road.
    void onParamChanged();
    void renderNow();
    void updatePreview();
    void setPreviewImage(const QImage& image);
    void refreshExportViewAction();

    // What tests and the command-line checks read.
    PreviewView* preview() const { return previewView; }
    SplashScreen* welcome() const { return welcomeView; }
    QStackedLayout* views() const { return viewStack; }
    QSplitter* splitter() const { return mainSplitter; }
    QTimer* renderTimerObject() const { return renderTimer; }
    const std::array<QLabel*, 4>& statusPanelLabels() const { return statusLabels; }
    int renderCount() const { return renderCount_; }
    bool isBusy() const { return busy; }
    bool isModified() const { return modified; }
    void setModified(bool on) { modified = on; }
    bool isSuspendingParamChanges() const { return suspendParamChanges; }
    void setSuspendParamChanges(bool on) { suspendParamChanges = on; }
    const QImage& sourceQImage() const { return sourceImage; }
    const qve::Image& sourcePixels() const { return sourceImagePixels; }
    const qve::Wcs& sourceSolution() const { return sourceWcs; }
    const QByteArray& sourceRawBytes() const { return rawSourceBytes; }
    bool rawBytesCarrySolution() const { return wcsInRawBytes; }
    const QString& projectFilePath() const { return projectPath; }
    const QString& sourceFilePath() const { return sourcePath; }
    int documentGenerationCount() const { return documentGeneration; }
    int depthModelRevisionCount() const { return depthModelRevision; }
    qve::QVParams& parameters() { return params; }
    ProjectData& project() { return projectData; }
    std::vector<qve::DepthAction>& depthModel() { return depthActions; }
    qve::Image& externalDepthMap() { return externalDepth; }
    std::vector<ManualSolvePoint>& manualSolvePoints() { return manualPoints; }
    QString& flybyScriptText() { return flybyScript; }
    void setFlybyReferenceSize(int w, int h) { flybyRefW = w; flybyRefH = h; }
    int flybyReferenceWidth() const { return flybyRefW; }
    int flybyReferenceHeight() const { return flybyRefH; }
    const QString& currentDepthCacheKey() const { return currentDepthKey; }
    void setCurrentDepthCacheKey(const QString& key) { currentDepthKey = key; }
    std::function<void(int, const QString&)>& renderProgressCallback() { return renderProgress; }

    // Control panel and the bridge between its controls and the record.
    const ControlPanelWidgets& controls() const { return ui; }
    const std::vector<QWidget*>& imageControlList() const { return imageControls; }
    void syncParamsFromUi();
    void syncUiFromParams();
    void syncLabelOptionControls();
    void restoreStarProfilingControls();
    void starProfilingFromControls();
    qve::StarDetectParams starDetectParamsFromControls() const;
    float foregroundPop() const;
    void reportRenderProgress(int percent, const QString& text);
    void applyMutedStyle(QWidget* widget, int pixelSize);
    void updatePostControls();
    void updateMaxStarsRange();
    void syncFlybyFrameSize();
    void refreshFlybyControls();
    void refreshDepthMapLabel();
    // Rewrites every fraction row after the percent display setting changed.
    void refreshPercentRows();
    bool hasSkyCoordinates() const { return sourceWcs.valid; }
    void setSourceSolution(const qve::Wcs& wcs) { sourceWcs = wcs; }
    // The view actions, each carrying its OutputMode as data; made by the menus.
    void setOutputModeGroup(QActionGroup* group) { outputModeGroup = group; }
    // What the status panel enables or shows, made by the menus and toolbar.
    void setBlendLayersAction(QAction* action) { blendLayersAction = action; }
    void setStarOverlayAction(QAction* action) { starOverlayAction = action; }
    void setStarOverlayFilterWidget(QWidget* widget) { starOverlayFilter = widget; }
    std::vector<qve::Star>& detectedStars() { return stars; }
    qve::Image& workingPixels() { return workingImage; }
    const qvlabel::Options& labelOptions() const { return labelOpts; }
    qvlabel::Options& labelOptions() { return labelOpts; }

    // Colour depth: rebuilt only on request, so the group shows whether the
    // depth map still reflects its controls.
    QString colorDepthSettingsKey() const;
    void refreshColorDepthApplyState();
    const QString& appliedColorDepthKey() const { return colorDepthAppliedKey; }
    bool depthInUse() const;

    // Status panel and availability; each recomputes from the current state.
    void updateStatusPanel();
    void updateStarSeparationControls();
    void updateCatalogDepthStatus();
    void refreshAiAvailability();
    void refreshAiDepthWeight();
    void refreshDepthModelLabel();
    // What the status panel reads of the document and the controls.
    status::Facts documentFacts() const;

    // Object labels of the solved image.
    const QList<qvlabel::Label>& labelsForImage(const qvlabel::Catalogs& catalogues);
    QList<qvlabel::Label> labelsScaledTo(int width, int height);
    void drawFrameLabels(QImage& image, int frameIndex, int packing, const QList<qvlabel::Label>& labelList,
                         const qve::Image& depth, const qve::QVParams& parameters,
                         const std::vector<FlybyFrame>& frames, bool parallaxMotion, double convergence) const;
    const QString& labelsCacheKey() const { return labelsKey; }
    bool storedStarProfilingSoftEdges() const { return starProfilingSoftEdges; }
    float storedStarProfilingGlow() const { return starProfilingGlow; }
    float storedStarProfilingSoftness() const { return starProfilingSoftness; }

public slots:
    void openImage();
    void newDocument();
    void onOutputModeChanged();
    void onRenderTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void openDroppedFiles(const QStringList& paths);
    void showWelcomeView();
    void showPreviewView();
    void clearPairState();
    void runDeferredEntries();
    void renderBody();

    // Control panel (one builder per tab) and its handlers.
    QWidget* buildControlPanel();
    QWidget* buildStarsTab();
    QWidget* buildDepthTab();
    QWidget* buildShapingTab();
    QWidget* buildParallaxTab();
    QWidget* buildPostTab();
    void onStarDepthModelChanged(int index);
    void onSyntheticStarsToggled(bool on);
    void onMaxStarsTyped();
    void showMaxStarsValue();
    void applyKeepRowEnable();
    void reRangeKeepAmount();
    void resetStarProfiling();
    void onStarProfilingOk();
    void onStarProfilingCancel();
    void refreshTint();
    void onTintSliderMoved();
    void resetTint();
    void onLabelBoxToggled();
    void onFlybyRatioChanged();
    void resetFlybySize();
    void resetPost();
    void transferControls(bool toRecord);
    QWidget* buildColorDepthGroup(QWidget* parent);
    QGroupBox* buildNarrowbandGroup(QWidget* parent);
    QGroupBox* buildStructureDepthGroup(QWidget* parent);
    QSlider* addColorDepthEntrySlider(QHBoxLayout* row, QWidget* container, int initial, const QString& tooltip,
                                      QLineEdit** editOut);
    void pickColorDepthColor(int entry);
    void colorDepthChanged();

    // Frame widgets.
    PreviewView* previewView = nullptr;
    SplashScreen* welcomeView = nullptr;
    QStackedLayout* viewStack = nullptr;
    QSplitter* mainSplitter = nullptr;
    QWidget* toolbarRow = nullptr;
    std::array<QLabel*, 4> statusLabels{};

    // Parameter transfer and controls.
    bool suspendParamChanges = false;
    bool showPercentValues = true;
    std::vector<QWidget*> imageControls;
    ControlPanelWidgets ui;
    std::vector<std::function<void()>> percentRefreshers;
    QString aiSeparationTip;
    bool flybySizeGuard = false;
    bool starProfilingSoftEdges = true;
    float starProfilingGlow = 1.0f;
    float starProfilingSoftness = 1.0f;
    // The label boxes start off, every catalogue with them.
    qvlabel::Options labelOpts = [] {
        qvlabel::Options o;
        o.catalogs = {false, false, false, false, false};
        return o;
    }();
    QString colorDepthAppliedKey;

    // Menus and actions (made by the menus when they exist).
    QActionGroup* outputModeGroup = nullptr;
    QAction* saveProjectAction = nullptr;
    QAction* exportViewAction = nullptr;
    QToolButton* exportViewButton = nullptr;
    QAction* playWiggleAction = nullptr;
    QAction* playFlybyAction = nullptr;
    QAction* starOverlayAction = nullptr;
    QAction* blendLayersAction = nullptr;
    QWidget* starOverlayFilter = nullptr;

    // Document.
    QImage sourceImage;
    qve::Image sourceImagePixels;
    QByteArray rawSourceBytes;
    qve::Wcs sourceWcs;
    bool wcsInRawBytes = false;
    QString sourceLayerId = QStringLiteral("source");
    QString sourcePath, starlessPath, starsPath, projectPath;
    bool modified = false;
    qve::QVParams params;
    ProjectData projectData;
    QString flybyScript;
    int flybyRefW = 0, flybyRefH = 0;
    std::vector<ManualSolvePoint> manualPoints;
    int documentGeneration = 0;

    // Stars.
    qve::Image workingImage;
    std::vector<qve::Star> stars;
    bool pairMode = false;
    qve::Image starlessLayer, starsLayer;
    QByteArray starlessLayerBytes, starsLayerBytes;
    bool pairLayersNew = false;
    bool pairStarCache = false;
    bool aiStarResult = false;

    // Depth.
    qve::Image externalDepth;
    QString externalDepthName, externalDepthPath;
    std::vector<qve::DepthAction> depthActions;
    int depthModelRevision = 0;
    qve::Image currentDepth;
    QString currentDepthKey;
    double convergenceDepth = 0.5;

    // Object labels.
    QList<qvlabel::Label> labels;
    QString labelsKey;

    // Playback settings read once.
    bool ongoingWiggleOn = true;
    bool flybyContinuousLoopOn = true;

    // Render road.
    QTimer* animTimer = nullptr;
    QTimer* renderTimer = nullptr;
    bool busy = false;
    std::function<void(int percent, const QString& text)> renderProgress;
    QImage lastPreviewImage;
    int renderCount_ = 0;
    bool renderDeferred_ = false;
};
