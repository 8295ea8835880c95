// The one top-level window of the program. It owns the open document as
// plain members, turns control changes into renders of the current view
// (a 120 ms single-shot timer coalesces bursts) and runs every long job
// behind an application-modal progress window on the GUI thread.
#pragma once

#include "astrometry/object_labels.h"
#include "astrometry/catalog_set.h"
#include "astrometry/wcs_handle.h"
#include "engine/depth_actions.h"
#include "engine/depth_cues.h"
#include "engine/image.h"
#include "engine/params.h"
#include "engine/plane_store.h"
#include "engine/stereo_frames.h"
#include "files/preset_listing.h"
#include "files/project_file.h"
#include "mainwindow/control_panel_widgets.h"
#include "mainwindow/document_changes.h"
#include "mainwindow/document_records.h"
#include "mainwindow/playback_cache.h"
#include "mainwindow/themed_action.h"
#include "mainwindow/star_marker.h"
#include "stars/catalog_star_depths.h"
#include "stars/classical_detection.h"
#include "stars/star_records.h"
#include "app/tool_buttons.h"
#include "online/update_manifest.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace status {
struct Facts;
}

class PreviewView;
struct ParallaxFrameJob;
class QAction;
class QLockFile;
class QActionGroup;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QSlider;
class QCheckBox;
class FlybyEditor;
class ScriptEditor;
class DepthEditorWindow;
class QColor;
class QDialog;
class QIcon;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QSplitter;
class QStackedLayout;
class QTimer;
class QToolButton;
class SplashScreen;
class SddWindow;
class StarTableWindow;
class LiveViewWindow;
struct LiveFlybyCam;
class UpdateChecker;
struct RecentKind;

// How often each stage of the depth and star pipelines really ran; reuse
// of a cached result shows as an unchanged count.
struct StageBuildCounts {
    int cue = 0;
    int structure = 0;
    int model = 0;
    int aiDepth = 0;
    int detection = 0;  // full detections (classical, AI layer or pair layer)
    int incremental = 0;  // masked sprite updates after erasure edits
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
    // The source as the toolkit shows it, made from the pixels on first use.
    const QImage& sourcePicture();
    void loadImageFromPath(const QString& path);
    // image: the picture as the toolkit read it; null for an XISF, whose
    // picture is made from its pixels where one is shown.
    static bool decodeImageFile(const QString& path, QImage& image, qve::Image& pixels,
                                qve::Wcs* wcs, QByteArray* rawBytes, QString* error);
    int askCarryOver(int newWidth, int newHeight);
    void rescaleCarriedOver(int oldWidth, int oldHeight, int newWidth, int newHeight);
    void offerFlybyRescale(int newWidth, int newHeight, const std::function<void()>& beforePrompt,
                           const std::function<void()>& afterPrompt, bool withoutAsking);
    bool maybeSave();
    // Work made in a window beside the document and not yet part of it:
    // what a replacement of the document, or of its script, would lose.
    struct UnappliedWork {
        enum Kind : unsigned { ScriptText = 1u, DepthRegions = 2u, LiveRecording = 4u, Everything = 7u };
        Kind kind;
        QString text;  // as the question names it
    };
    // The one list of what of kinds stands unapplied, in the order the
    // question names and applies it.
    std::vector<UnappliedWork> unappliedWork(unsigned kinds) const;
    // With any of kinds unapplied, asks Apply / Discard / Cancel and does
    // it; false when the caller must stop (Cancel, or Apply failed).
    bool settleUnappliedWork(unsigned kinds);
    void setProjectPath(const QString& path);
    void setImageControlsEnabled(bool enabled);

    // Projects (main_window_project.cpp).
    void openProjectArgument(const QString& path);
    // Files named on the command line (as a file manager's "Open with"
    // gives them), relative to the folder the program started in: opened
    // as a drop of them would be; a missing or unreadable first file is
    // said.
    void openStartupFiles(const QStringList& paths);
    void loadProjectFile(const QString& path);
    void doSaveProject(const QString& path);
    void refreshSaveProjectAction();
    void buildSessionState(ProjectData& state);
    void applySessionState(const ProjectData& state);
    static bool decodeProjectImage(const ProjectImage* entry, qve::Image& image, qve::Wcs& wcs);
    const QString& recoverySuggestion() const { return recoverySavePath; }
    const QString& sourceEntryId() const { return img.sourceLayerId; }
    const QString& externalDepthMapName() const { return doc.externalDepthName; }
    void setExternalDepthMap(const qve::Image& depth, const QString& name, const QString& path);
    void setSaveProjectAction(QAction* action);
    // The panel-only controls (star detection, foreground pop) as extra
    // parameter lines, and back into their sliders (the lines are removed).
    QStringList withPanelOnlyLines(const QStringList& foreign) const;
    void takePanelOnlyLines(QStringList& foreign);

    // Autosave and recovery (main_window_autosave.cpp).
    void startAutosaveTimer();
    void onAutosaveTimer();
    bool canAutosave() const;
    bool autosaveDue(qint64 elapsedMs) const;
    bool autosaveNow(QString* error);
    void resetAutosave();
    void finishSession();
    void checkAutosaveRecovery();
    void recoverAutosave(const ProjectData& snapshot, const QString& projectName);
    QTimer* autosaveTimerObject() const { return autosaveTimer; }
    const QString& autosaveFilePath() const { return autosavePath; }

    // Render road.
    void onParamChanged();
    void renderNow();
    void updatePreview();
    void setPreviewImage(const QImage& image);
    void refreshExportViewAction();
    bool buildLayerView(int mode, qve::Image& out, QString* status);
    void renderStarOverlay();
    int collectStarMarkers(std::vector<StarMarker>& markers);
    int renderStarOverlayImage(QImage& out);

    // Stars of the document.
    void prepareStars();
    bool ensureAiStarless();
    bool tryIncrementalErasureUpdate(const qve::Image& starLayer, const qve::Image* starless,
                                     const qve::StarDetectParams& settings, bool trueColor);
    bool ensureCatalogLoaded();

    // Depth map of the document.
    const qve::Image& cachedDepth();
    void computeDepthInputs(qve::Image& out);
    QString depthCacheKey(bool withModel, bool withStructure) const;
    bool depthInUse() const;
    bool depthIsCurrent() const;
    void depthMapHistogram(std::vector<float>& out, int bins) const;
    bool distanceToDepth(double parsecs, double* depth, QString* method) const;
    void applyManualDistance();
    double structureDepthMarker() const;
    qve::Image starlessLuminance() const;
    void ensureAiDepth();
    QString colorDepthSettingsKey() const;

    // Stars + starless pairs.
    void loadStarlessStarsPair(const QString& starlessFile, const QString& starsFile);
    bool confirmPairReplace();
    bool confirmPairFreshStart(int newWidth, int newHeight);

    // What tests and the status panel read of stars and depth.
    const StageBuildCounts& stageBuildCounts() const { return buildCounts; }
    const std::vector<qve::Star>& starList() const { return img.stars; }
    std::vector<qve::Star>& starList() { return img.stars; }
    const qve::Image& working() const { return img.workingImage; }
    const qve::Image& depthImage() const { return img.depthPlane(); }
    const qve::Image& cueDepthImage() const { return img.cueDepth; }
    const qve::Image& structureDepthImage() const { return img.structurePlane(); }
    const qve::Image& aiDepthImage() const { return img.aiDepthMap; }
    const qve::Image& aiStarlessImage() const { return img.aiStarless; }
    const qve::Image& aiStarsOnlyImage() const { return img.aiStarsOnly; }
    const qve::Image& backgroundLightImage() const { return img.backgroundLight; }
    const qve::Image& starlessLayerImage() const { return img.starlessLayer; }
    const qve::Image& starsLayerImage() const { return img.starsLayer; }
    bool isPairLoaded() const { return img.pairMode; }
    const QString& starsCacheKey() const { return img.starsKey; }
    const QString& pairStarsCacheKey() const { return img.pairStarsKey; }
    const QString& starsDetectorName() const { return img.starsDetector; }
    const QString& realDepthStatusText() const { return img.realDepthStatus; }
    const QString& syntheticStatusText() const { return img.syntheticStatus; }
    const qve::CatalogDepthFit& catalogDepthFitReport() const { return img.catalogFit; }
    const qve::StarCatalogMatch& catalogMatchRecord() const { return img.catalogMatch; }
    qve::StarCatalogMatch& catalogMatchRecord() { return img.catalogMatch; }
    // A new plate solution for the open image (what a solve ends with):
    // every derived result keyed on the document is rebuilt.
    void installPlateSolution(const qve::Wcs& wcs);
    bool syntheticStarsActive() const { return img.syntheticStarsInUse; }
    const QString& externalDepthDisplayName() const { return doc.externalDepthName; }
    const QString& externalDepthFilePath() const { return doc.externalDepthPath; }
    void setStarOverlayFilter(int filter) { starOverlayFilter = filter; }
    bool isStarOverlayShown() const { return starOverlayShown; }
    void setPlaybackDepth(const qve::Image& depth) { img.playbackDepth = depth; }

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
    const QImage& sourceQImage() { return sourcePicture(); }
    const qve::Image& sourcePixels() const { return img.sourceImagePixels; }
    const qve::Wcs& sourceSolution() const { return img.sourceWcs; }
    const QByteArray& sourceRawBytes() const { return img.rawSourceBytes; }
    bool rawBytesCarrySolution() const { return img.wcsInRawBytes; }
    const QString& projectFilePath() const { return tied.projectPath; }
    const QString& sourceFilePath() const { return img.sourcePath; }
    int documentGenerationCount() const { return documentGeneration; }
    // Set while a document replaces the open one (see DocumentReplacement).
    bool documentBusy() const { return documentReplacing > 0; }
    int depthModelRevisionCount() const { return depthModelRevision; }
    qve::QVParams& parameters() { return doc.params; }
    ProjectData& project() { return tied.projectData; }
    std::vector<qve::DepthAction>& depthModel() { return tied.depthActions; }
    qve::Image& externalDepthMap() { return doc.externalDepth; }
    std::vector<ManualSolvePoint>& manualSolvePoints() { return tied.manualPoints; }
    QString& flybyScriptText() { return doc.flybyScript; }
    void setFlybyReferenceSize(int w, int h) { doc.flybyRefW = w; doc.flybyRefH = h; }
    int flybyReferenceWidth() const { return doc.flybyRefW; }
    int flybyReferenceHeight() const { return doc.flybyRefH; }
    bool isFlybyFlight3D() const { return flybyIs3D; }
    void setFlybyIs3D(bool on) { flybyIs3D = on; }
    const QString& currentDepthCacheKey() const { return img.depthKey; }
    void setCurrentDepthCacheKey(const QString& key) { img.depthKey = key; }
    std::function<void(int, const QString&)>& renderProgressCallback() { return renderProgress; }

    // Control panel and the bridge between its controls and the record.
    const ControlPanelWidgets& controls() const { return ui; }
    // Builders of groups placed on the panel later fill their pointers here.
    ControlPanelWidgets& controls() { return ui; }
    const std::vector<QWidget*>& imageControlList() const { return imageControls; }
    void syncParamsFromUi();
    void syncUiFromParams();
    void syncLabelOptionControls();
    void restoreStarProfilingControls();
    void starProfilingFromControls();
    qve::StarDetectParams starDetectParamsFromControls() const;
    float foregroundPop() const;
    qve::CatalogDepthSettings catalogDepthSettings() const;
    void reportRenderProgress(int percent, const QString& text);
    void applyMutedStyle(QWidget* widget, int pixelSize);
    // The muted labels of the panel after a theme change.
    void restyleMutedLabels();
    void updatePostControls();
    void updateMaxStarsRange();
    void syncFlybyFrameSize();
    void refreshFlybyControls();
    // Rewrites every fraction row after the percent display setting changed.
    void refreshPercentRows();
    bool hasSkyCoordinates() const { return img.sourceWcs.valid; }
    void setSourceSolution(const qve::Wcs& wcs) { img.sourceWcs = wcs; }
    // The view actions, each carrying its OutputMode as data; made by the menus.
    void setOutputModeGroup(QActionGroup* group) { outputModeGroup = group; }
    // What the status panel enables or shows, made by the menus and toolbar.
    void setBlendLayersAction(QAction* action) { blendStarsAction = action; }
    void setStarOverlayAction(QAction* action) { starOverlayAction = action; }
    void setStarOverlayFilterWidget(QWidget* widget) { starOverlayFilterWidget = widget; }
    std::vector<qve::Star>& detectedStars() { return img.stars; }
    qve::Image& workingPixels() { return img.workingImage; }
    const qvlabel::Options& labelOptions() const { return labelOpts; }
    qvlabel::Options& labelOptions() { return labelOpts; }

    // Colour depth: rebuilt only on request, so the group shows whether the
    // depth map still reflects its controls.
    void refreshColorDepthApplyState();
    const QString& appliedColorDepthKey() const { return colorDepthAppliedKey; }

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
    const QString& labelsCacheKey() const { return img.labelsKey; }
    bool storedStarProfilingSoftEdges() const { return starProfilingSoftEdges; }
    float storedStarProfilingGlow() const { return starProfilingGlow; }
    float storedStarProfilingSoftness() const { return starProfilingSoftness; }

    // Exports.
    bool renderCurrentView(qve::Image* floatOut, QImage* imageOut, bool* hasFloat);
    QString exportFilePath(const QString& fileName) const;
    QSize flybyOutputSize() const;
    void encodeVideo(bool flyby);
    // The pair is scaled to fit H.264 level 6.2, which the stream declares.
    bool encodeStereoVideo(const QString& ffmpeg, const QString& outputPath, bool flyby, const QStringList& extraArguments,
                           QString* error);
    void drawStillLabels(QImage& image, int packing);
    // The side-by-side still of the stereo exports, labels drawn, with the
    // busy status shown while it renders.
    QImage renderSideBySideStill(const QString& status);
    QAction* exportCurrentViewAction() const { return exportViewAction; }

    // Menus and toolbar.
    void syncWindowActions();
    QWidget* buildMainToolbar();
    void applyToolbarGroups();
    void memorizeThemedIcon(QAction* action, const char* svg);
    void applyIconTheme();
    QWidget* toolbar() const { return toolbarRow; }
    QMenu* openRecentMenu() const { return recentMenu; }
    QMenu* presetsSubmenu() const { return presetsMenu; }
    QMenu* starOverlayFilterMenu() const { return starOverlayMenu; }
    QToolButton* starOverlayDropArrow() const { return starOverlayArrow; }
    int starOverlayFilterValue() const { return starOverlayFilter; }
    const std::vector<ThemedToolButton>& toolbarButtons() const { return themedButtons; }
    const std::vector<ThemedAction>& themedMenuActions() const { return themedActions; }
    // The six tool windows in Window-menu order (flyby editor, script
    // editor, depth editor, star distance distribution, live view, star
    // table); null until first opened.
    QWidget*& toolWindowSlot(int index);

    // Recent files.
    static const RecentKind& categoryForPath(const QString& path);
    static void migrateRecentFiles();
    void addRecentFile(const QString& path);
    void buildRecentMenu();
    void openRecentFile(const QString& path);
    bool pruneMissingRecent(const QString& entry, const QStringList& paths);

    // Playback and its frame cache (main_window_playback.cpp).
    void recomputePlaybackScene();
    QString frameCacheKey(bool flyby) const;
    bool buildFrameCache(bool flyby);
    // Stops the parallax playback, then brings the playback scene, the
    // flyby program and the flyby's frame cache up to date (busy cursor);
    // false when the cache could not be built.
    bool startFlybyFrames();
    QImage renderPlaybackFrame(int index);
    // The size parallax frames are kept at: the playback frame fitted into
    // the preview's viewport; invalid when the frame fits as it is.
    QSize shownPlaybackSize() const;
    // Frames the GPU drew in the last video export (0 on the CPU road).
    int lastExportGpuFrameCount() const { return lastExportGpuFrames; }
    void showPlaybackFrame(int index, const QImage& image);
    void refreshPlayback();
    void stopPlaybackFor(const QString& what);
    int playbackFps() const;
    QString playbackCacheNote(const QString& text) const;
    void setTransportVisible(bool on, const QString& what);
    QWidget* buildTransportBar();
    void applyTransportIcons(const QColor& colour);
    void onPreviewViewResized();
    double flybyPreviewScale() const;
    void setFlybyPreviewScalePercent(int percent);
    bool buildRescaledScene(double scale);
    void clearScaledScene();
    std::shared_ptr<ScaleBucket> bucketForScale(double scale);
    // bucketForScale for each scale; while the frame cache is prepared
    // (threads above 1), the new buckets are reduced side by side.
    std::vector<std::shared_ptr<ScaleBucket>> bucketsForScales(const std::vector<double>& scales, int threads = 1);
    // The size 2.5D flyby preview frames are rendered at now.
    QSize previewFlybyFrameSize() const;
    void refreshBucketProgram(ScaleBucket& bucket);
    std::vector<std::shared_ptr<ScaleBucket>> planZoomBuckets(int n);
    void rebuildFlybyProgram();
    int scriptFps() const;
    const PlaybackSession& playback() const { return play; }
    // The active 2.5D frames (tests set zoom ladders here).
    std::vector<FlybyFrame>& activeFlybyFrames() { return play.flybyFrames; }
    QAction* playWiggle() const { return playWiggleAction; }
    QAction* playFlyby() const { return playFlybyAction; }
    QTimer* animationTimer() const { return animTimer; }
    QTimer* resizeRebuildTimerObject() const { return resizeRebuildTimer; }
    QWidget* transport() const { return transportBar; }
    QLabel* timelineReadout() const { return timelineLabel; }
    QSlider* timeline() const { return timelineSlider; }
    QToolButton* transportPause() const { return pauseButton; }
    QToolButton* transportStop() const { return stopButton; }
    // Tests: called at every pass of a build's progress loop with the
    // dialog and the done and total counts; and before each worker frame.
    static void setPlaybackBuildObserver(std::function<void(QDialog*, int, int)> observer);
    static void setPlaybackFrameHook(std::function<void(int)> hook);

    // Flyby application, the 3D flight scene and the editors opened on the
    // document (main_window_flyby.cpp).
    QString scene3DKey() const;
    void ensureFlightScene(bool force);
    void render3DFlightFrame(int index, int width, int height, qve::Image& out) const;
    void render3DEyeFrame(int index, int width, int height, double eye, qve::Image& out) const;
    qve::GpuFlightRenderer* gpuRenderer();
    bool gpuSceneReady(bool force);
    void loadFlight3DPath();
    void loadFlybyScript();
    void loadFlybyScriptFile(const QString& path);
    void clearFlight3DPath();
    void syncFlybyOccupancy();
    void ensureDepthEditor();
    void refreshDepthEditorInput();
    // A stored depth-model blob back into the editor and the document; false
    // (after a warning titled title) when it could not be read whole.
    bool restoreDepthModel(const QByteArray& blob, const QString& title);
    // The depth model a save and an autosave write: the one the document
    // renders (see main_window_project.cpp).
    QByteArray documentDepthModel() const;
    // The document's depth model carried over to an image of width x
    // height, its pixel sizes times factor.
    void rescaleDepthModel(int width, int height, double factor);
    // Hides the document's tool windows (all but the live view).
    void closeToolWindows();
    void clearDepthEditor();
    FlybyEditor* flybyEditorWindow() const;
    ScriptEditor* scriptEditorWindow() const;
    DepthEditorWindow* depthEditorWindow() const;
    bool isSuppressingFlybyApply() const { return suppressFlybyApply; }

    // Presets.
    void buildPresetsMenu();
    void addPresetMenuEntry(QMenu* menu, const PresetEntry& preset, bool combined);
    void applyPresetFile(const QString& path);
    void savePresetSection(int scope);
    void saveCombinedPreset();
    void openPresetFile();

    // Tool windows and dialogs on the document (main_window_tools.cpp).
    void connectToolCommands();
    SddWindow* sddWindow() const;
    StarTableWindow* starTableWindow() const;
    // A 0..1 spin box of the panel that follows the percent display setting.
    void registerFractionSpinBox(QDoubleSpinBox* box) { fractionSpinBoxes.push_back(box); }
    bool percentDisplayed() const { return showPercentValues; }
    int starTableFillCount() const { return starTableFills; }

    // Object names and plate solving (main_window_solve.cpp).
    void autoFillObjectName();
    bool lookupObjectDistance(const QString& name, double* distancePc, QString* displayName, int* failure);
    void lookupSddObject(const QString& name);
    void resetObjectName();
    double resolvedObjectDistance() const { return img.resolvedObjectPc; }
    const QString& resolvedObjectName() const { return img.resolvedObjectName; }

    // Update prompts (main_window_updates.cpp). The outcome text is what
    // the window self-test reads; muted prompts only record it.
    void downloadUpdate(const qvupd::UpdateInfo& info);
    UpdateChecker* updateCheckerObject() const { return updateChecker; }
    QString updateOutcomeText;
    bool updatePromptsMuted = false;

    // Command-line checks of the window (main_window_selftest.cpp): each
    // adds its findings to the report (null: none kept) and returns the
    // failure count; the grab returns whether the image was saved.
    int selftestAnchorDist(QString* report);
    int selftestSliders(QString* report);
    bool selftestGrabOverlayButton(const QString& path);
    // `refused` is set, with nothing touched, when the autosave folder
    // already holds files of another session.
    int selftestAutosave(const QString& imagePath, QString* report, bool* refused = nullptr);
    int selftestOccupancy(const QString& imagePath, QString* report);
    // The first step of the checks on an image: loads it (the caller keeps
    // a scripted answerer so that no box waits for a person); without a
    // source adds "  could not load <path>" and returns false.
    bool loadCheckImage(const QString& imagePath, QString* report);
    // Flyby timing and scale buckets (main_window_selftest_flyby.cpp).
    int selftestFlybyOpen(const QString& projectPath, QString* report);
    int selftestLiveFlyby(const QString& imagePath, QString* report);
    int selftestBuckets(const QString& imagePath, QString* report);
    // The bucket ladder's rules, asked of the given ladder (the check hands
    // in bucketScaleForZoom; tests a broken one).
    static int selftestBucketLadder(double (*ladder)(double previewScale, double zoom), QString* report);
    // 3D flight scenes (main_window_selftest_scene3d.cpp).
    int selftestPost3d(const QString& imagePath, QString* report);
    int selftestStruct3d(const QString& imagePath, QString* report);
    // The engine calls those two checks make (a flight frame, the colour
    // grade), replaceable so that tests can hand them a faulty engine to
    // find; an empty function stands for the engine's own.
    struct SceneCheckEngine {
        std::function<bool(const qve::FlightScene&, const qve::Camera3D&, const qve::FlightRenderSettings&,
                           qve::Image&)>
            renderFrame;
        std::function<void(qve::Image&, const qve::QVParams&)> colorPost;
    };
    static void setSceneCheckEngine(SceneCheckEngine engine);
    // GPU against CPU flights (main_window_selftest_gpu.cpp).
    int selftestGl3d(const QString& imagePath, QString* report);
    int selftestGpuLive(const QString& imagePath, QString* report);
    // Tests: edits the settings of each CPU (gpu false) or GPU render of the
    // gl3d check, standing in for a renderer that mishandles one; empty: none.
    static void setGl3dRenderFault(std::function<void(bool gpu, qve::FlightRenderSettings&)> fault);

signals:
    // The document changed in the parts named; every open tool window
    // refreshes itself from the document on it.
    void documentChanged(DocumentChanges what);

public slots:
    void applyFlybyScript(const QString& script, bool play);
    void previewFlybyFromHere(const QString& script, int point);
    void openFlybyEditor();
    void openScriptEditor();
    void rescaleFlybyScript();
    void openDepthEditor();
    void onPlayWiggleToggled(bool on);
    void onPlayFlybyToggled(bool on);
    void cancelPlaybackStart(QAction* action);
    void onTimelineSeek(int frame);
    void updateTimeline();
    void onAnimTick();
    void onPauseClicked();
    void onStopClicked();
    void openSddWindow();
    void updateSddWindow();
    void openStarTableWindow();
    void refreshStarTableWindow(bool force = false);
    void openManualSolve();
    void openPreferences();
    void openStarPackDialog();
    void warnIfNoFfmpeg();
    void applyPercentDisplay();
    void onStarPackInstalled();
    void onRealDepthCatalogChanged();
    void plateSolveImage();
    void matchObjectDistance();
    void openStarlessStarsPair();
    void checkForUpdates(bool userInitiated);
    void openImage();
    void openProject();
    void saveProject();
    void saveProjectDirect();
    void newDocument();
    void onOutputModeChanged();
    void onRenderTimer();
    void openHelp();
    void openAboutDialog();
    void onStarOverlayToggled(bool on);
    void onStarSeparationToggled(bool on);
    void blendStarlessStars();
    void loadDepthMap();
    void loadDepthMapFile(const QString& path);
    void viewDepthMap();
    void clearDepthMap();
    void refreshDepthMapLabel();
    void loadColorDepthProfile();
    void loadColorDepthProfileFile(const QString& path);
    void saveColorDepthProfile();
    // Exports (main_window_export.cpp, main_window_stereo_export.cpp).
    void saveImage();
    void exportAnimation();
    void exportFlyby();
    void exportVR180();
    void exportAppleSpatial();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void openDroppedFiles(const QStringList& paths);
    void buildMenus();
    void addWindowAction(const QString& text, QAction*& member, const std::function<void()>& open,
                         const char* icon);
    void refreshEditMenu();
    void showWelcomeView();
    void haltPlaybackForExport(const QString& what = QStringLiteral("video export"));
    ParallaxFrameJob takeParallaxJob(int stereo3d, int packing, QSize eye, int frames);
    // Compiles the flyby and copies its frames (or the 3D flight and its
    // scene) into the job; the frame count, 0 when there is nothing to fly.
    int takeFlybyFrames(ParallaxFrameJob& job);
    void showPreviewView();
    // Every entry path starts its document here: one table of what stays.
    // nextSize: the new photograph's, when it is known.
    // sourceStorageTo, when set, takes the old picture's storage (an open
    // that decoded into storage lent from it gives it back so).
    void startDocument(DocumentStart how, QSize nextSize = QSize(), qve::PlaneStore* sourceStorageTo = nullptr);
    // Held by every entry path from its first step to its last (New, image,
    // pair, project, recovery): the ticks, timers and window callbacks that
    // read or write the document stand aside while one is held, so nothing
    // acts on a half-replaced document. One runs at a time: a replacement
    // asked for while another runs (from an event its progress let
    // through) is refused, and its entry returns at once; only a step the
    // running one hands over (a recovery reopening its image) runs inside.
    class DocumentReplacement {
    public:
        explicit DocumentReplacement(MainWindow& window);
        ~DocumentReplacement();
        DocumentReplacement(const DocumentReplacement&) = delete;
        DocumentReplacement& operator=(const DocumentReplacement&) = delete;
        // False when refused: the entry must leave the document alone.
        explicit operator bool() const { return granted_; }
        // Runs an entry as a step of this replacement.
        template <class Step>
        void handOver(Step&& step) const {
            struct Reset {
                MainWindow& window;
                ~Reset() { window.replacementHandedOver = false; }
            } reset{window_};
            window_.replacementHandedOver = true;
            step();
        }

    private:
        MainWindow& window_;
        bool granted_ = false;
    };
    // Removes the stars + starless layers and their roles from a record.
    static void dropPairEntries(ProjectData& record);
    void runDeferredEntries();
    void renderBody();
    void storeLayerImage(ProjectData& record, const QString& name, const qve::Image& layer,
                         const QByteArray& bytes, bool wcsWanted);
    void releaseAutosaveLock();
    void assignDocumentStarDepths();
    bool starSeparationOn() const;
    bool aiStarSeparationChecked() const;
    bool aiStarsInUse() const;
    bool syntheticWanted();
    void showSyntheticStatus(const QString& text);
    qve::DepthInputs depthInputs() const;
    // The key text of depthCacheKey, with or without the classical
    // detection's settings (which stand for the working image they made).
    QString depthKeyText(bool withModel, bool withStructure, bool withDetection) const;
    // key with its text without the detection's settings and the working
    // image's revision.
    DepthStageInputs depthStageInputsOf(const QString& key, bool withModel, bool withStructure) const;
    // Whether a depth stage's result, last confirmed under storedKey, still
    // holds under key: the keys are equal, or they differ only in the
    // detection's settings while the working image kept its samples. The
    // stage's record is brought up to key when it holds.
    bool depthStageHolds(const QString& key, QString& storedKey, DepthStageInputs& stage,
                         bool withModel, bool withStructure);
    void updateCueAndStructureStages(const std::function<void(double)>& progress,
                                     const std::function<void(const std::string&)>& stage);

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
    QMenu* recentMenu = nullptr;
    QMenu* windowMenu = nullptr;
    QMenu* presetsMenu = nullptr;
    QAction* blendStarsAction = nullptr;
    QAction* saveColorDepthAction = nullptr;
    QAction* synthStarsViewAction = nullptr;
    QAction* ringSpotlightAction = nullptr;
    QMenu* starOverlayMenu = nullptr;
    QActionGroup* starOverlayFilterGroup = nullptr;
    int starOverlayFilter = 0;  // StarOverlayFilter
    QAction* flybyEditorAction = nullptr;
    QAction* scriptEditorAction = nullptr;
    QAction* depthEditorAction = nullptr;
    QAction* sddAction = nullptr;
    QAction* liveViewAction = nullptr;
    QAction* starTableAction = nullptr;
    // Edit-menu rows whose rules are checked when the menu opens.
    QAction* rescaleFlybyAction = nullptr;
    QAction* loadFlybyScriptAction = nullptr;
    QAction* loadFlight3DAction = nullptr;
    QAction* clearFlight3DAction = nullptr;
    QAction* loadColorDepthAction = nullptr;
    QAction* manualSolveAction = nullptr;
    bool flybyIs3D = false;  // set by the flyby compiler once it exists

    // Toolbar.
    QWidget* toolbarGroupLoadSave = nullptr;
    QWidget* toolbarGroupExport = nullptr;
    QWidget* toolbarGroupView = nullptr;
    QWidget* toolbarGroupPlay = nullptr;
    QWidget* toolbarGroupFlyby = nullptr;
    QWidget* toolbarGroupTools = nullptr;
    QToolButton* starOverlayButton = nullptr;
    QToolButton* starOverlayArrow = nullptr;
    std::vector<ThemedToolButton> themedButtons;
    std::vector<ThemedAction> themedActions;

    // Tool windows, created on first use without a parent.
    std::array<QWidget*, 6> toolWindows{};
    // What the star table was last filled from; empty makes the next fill whole.
    QString starTableSignature;
    int starTableFills = 0;
    // The list of sprites (stars, boxes, matches, erasures, solution) the
    // table's rows were built from; empty makes the next fill whole. A
    // render that only moves depths restamps the rows over the same list.
    QString starTableListKey;
    int lastExportGpuFrames = 0;
    std::vector<QDoubleSpinBox*> fractionSpinBoxes;
    UpdateChecker* updateChecker = nullptr;
    void onUpdateAvailable(const qvupd::UpdateInfo& info, bool userInitiated);
    // Stands in for the toolbar's filter arrow in tests of the status rules.
    QWidget* starOverlayFilterWidget = nullptr;

    // The document, by lifetime (document_records.h).
    ImageRecord img;
    TiedEdits tied;
    DocumentRecord doc;
    // What New gives back: the controls' values when the window was built.
    DocumentRecord startupDocument;
    bool modified = false;
    int documentGeneration = 0;
    // Counts document starts only (documentGeneration also moves with the
    // image's own changes): what a wait compares its answer against.
    int documentStarts = 0;
    int documentReplacing = 0;
    // Set while a running replacement hands a step over (DocumentReplacement).
    bool replacementHandedOver = false;
    // "Match object distance" and the chart's "Show object": the answers
    // that still count.
    AnswerTurns objectMatchTurns, chartLookupTurns;
    int depthModelRevision = 0;

    // Stars of the session: the loaded catalogue serves every document.
    qve::StarCatalogSet catalogSet;
    QString catalogPath, catalogPackDir, catalogNote;

    bool starOverlayShown = false;
    StageBuildCounts buildCounts;

    // Playback settings read once.
    bool ongoingWiggleOn = true;
    bool flybyContinuousLoopOn = true;

    // Playback (session state).
    PlaybackSession play;
    QTimer* resizeRebuildTimer = nullptr;
    QWidget* transportBar = nullptr;
    QLabel* transportLabel = nullptr;
    QSlider* timelineSlider = nullptr;
    QLabel* timelineLabel = nullptr;
    QToolButton* pauseButton = nullptr;
    QToolButton* stopButton = nullptr;
    void stopPlayback(bool flyby);
    void dropFlightScene();
    void takeScriptImageSize();
    // Who handed the document a new script: the flyby editor is not told
    // again what it just sent.
    enum class ScriptSource { FlybyEditor, ScriptEditor, Elsewhere };
    // The one way the document's script is replaced: stores the text and
    // tells every open editor (the visible flyby editor, the script editor,
    // the visible live view). fromText: a text the user handled directly (a
    // file, the script editor, a rescale), the flyby editor's source flag.
    void setDocumentScript(const QString& text, ScriptSource source, bool fromText);
    // Tells the open editors the document's script (the visible flyby
    // editor also the document's image when it shows another one).
    void showDocumentScriptInEditors(ScriptSource source, bool fromText);
    // After a new image: a visible flyby editor takes it and the script.
    void showNewImageInFlybyEditor();
    void applyFlybyScriptFrom(const QString& script, bool play, ScriptSource source);
    // Hides the flyby editor (its script already taken) and shows the
    // script editor with the document's script.
    void showScriptEditor();
    // Set while script text is pushed into an editor: an apply coming back
    // is ignored.
    bool suppressFlybyApply = false;
    // What the flyby editor's depth view and the depth editor were last fed.
    QString occupancyKey;
    std::vector<float> occupancyHistogram;
    double occupancyStructureDepth = -1.0;
    QString depthEditorKey;

    // Render road.
    QTimer* animTimer = nullptr;
    QTimer* renderTimer = nullptr;
    bool busy = false;
    std::function<void(int percent, const QString& text)> renderProgress;
    QImage lastPreviewImage;
    qve::Image stereoOutput;  // kept between renders: its storage is reused
    qve::StereoScratch stereoViews;  // the eye views, lent their storage (below)
    // The detection's and the cue build's working planes and the spare
    // working image, kept the same way from document to document (what
    // they hold is never taken for a new document's: the detection's
    // background goes by the source's revision, the cue build's lightness
    // by the working image's revision and its samples).
    qve::StarDetectScratch detectScratch;
    qve::DepthCueScratch cueScratch;
    qve::Image spareWorking;
    quint64 spareWorkingRevision = 0;  // the working revision it holds (0: none)
    // The planes that hold nothing between calls (the smoothing's working
    // planes, the eye views, a first detection's background) live here,
    // lent to each stage for its call.
    qve::PlaneStore lentPlanes;
    void lendEyeViews();
    void takeBackEyeViews();

public:
    // Frees the planes above (kept only to make the next render quicker;
    // each is made again when needed) for a budget that finds too little
    // free memory. Nothing while a render's stages may be using them.
    void giveBackKeptPlanes();
    // Gives the kept planes back when free memory would not hold another
    // copy of the photograph just made the document's.
    void makeRoomForNewPhotograph();
    // The bytes those planes hold now.
    uint64_t keptPlaneBytes() const;

private:
    int renderCount_ = 0;
    bool renderDeferred_ = false;

    // Autosave. The clock reads WindowClock so that tests move time.
    QTimer* autosaveTimer = nullptr;
    qint64 autosaveClockStart = 0;
    bool autosaveClockValid = false;
    QString autosavePath;
    std::unique_ptr<QLockFile> autosaveLock;
    QString autosaveLockBase;  // the autosave name the held lock was taken for
    QString recoverySavePath;

public:
    // The live view on the document (main_window_live_view.cpp): one window
    // kept between documents, fed through callbacks that capture only this
    // window; recorded routes come back as the flyby path.
    void openLiveViewWindow();
    void syncLiveViewImage();
    LiveViewWindow* liveViewWindow() const;
    // The callbacks the live view holds, reachable for the tests.
    QImage liveFlightFrame(const qve::Camera3D& camera, int width, int height, int samples, double surface);
    bool liveFlightReady(QString* why);
    void takeLiveLabelOptions(const qvlabel::Options& options);
    // A frame that is not full detail is drawn from the source reduced to the
    // output's own pixel density when that is coarser than detailScale, and
    // from only the region of it the frame shows.
    QImage liveFlybyFrame(const LiveFlybyCam& camera, int width, int height, double detailScale, bool parallaxOn,
                          const qvlabel::Options& labels, bool fullDetail = false);
    bool liveFlybyReady(QString* why);
    int liveRecordingFps() const;
    bool confirmLiveReplace(const QString& text);
    // Whether the recording became the flyby path.
    bool sendLiveFramings(const std::vector<LiveFlybyCam>& framings, int framesPerLeg);
    bool sendLivePoses(const std::vector<qve::Camera3D>& poses, int framesPerLeg);

private:
    // The document generation the live view last took the image size at.
    int liveViewStamp = -1;
    // The cut-out inputs and views of the live view's moving frames.
    qve::FlybyRegionScratch liveRegionScratch;
};

// A 22 x 22 transport or toolbar glyph ("play", "pause", "stop", "path",
// "script") in the colour; other names give an empty pixmap.
QIcon transportIcon(const QString& name, const QColor& colour);
