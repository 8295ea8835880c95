// The Depth Modeling editor: the document's depth model as an ordered list
// of regions (engine depth actions) edited at a working resolution. Every
// image here is single-channel float; depth 1 = near, 0 = far. Inside the
// window each region's cover has the working size; whatever leaves the
// window (Apply, projects, autosaves) is rescaled to the full size. The
// base depth itself is never changed: regions are applied on top of it, in
// list order. Everything runs on the GUI thread; nothing reports an error
// except loadDepthModel, whose caller must not lose a damaged blob.
#pragma once

#include "engine/depth_actions.h"
#include "engine/image.h"
#include "engine/region_tools.h"

#include "app/tool_buttons.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class DepthCanvas;
class DepthRulerDialog;
class GradientAngleDial;
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class UndoStack;

// The canvas tools, in the order of their toolbar buttons.
enum DepthTool {
    kToolLasso = 0,
    kToolRectangle = 1,
    kToolEllipse = 2,
    kToolPolygon = 3,
    kToolMagicWand = 4,
    kToolSelectionBrush = 5,
    kToolDepthBrush = 6,
    kToolTransform = 7,
    kToolRuler = 8,
};

// The part of the transform gizmo under the mouse or being dragged.
enum GizmoHandle {
    kHandleNone = 0,
    kHandleMove = 1,
    kHandleRotate = 2,
    kHandleTopLeft = 3,
    kHandleTopRight = 4,
    kHandleBottomLeft = 5,
    kHandleBottomRight = 6,
    kHandleLeft = 7,
    kHandleRight = 8,
    kHandleTop = 9,
    kHandleBottom = 10,
};

class DepthEditorWindow : public QWidget {
    Q_OBJECT
public:
    explicit DepthEditorWindow(QWidget* parent = nullptr);
    ~DepthEditorWindow() override;

    // --- Called by the main window ---------------------------------------
    // Shows the editor on the document. A visible editor keeps its regions,
    // settings and history; so does a hidden one that holds a document of
    // its own when `model` (full resolution) equals the model it last took
    // or handed over. Otherwise the model is taken, unless one of its
    // covers is not of the depth's size (then the editor starts empty).
    void open(const qve::Image& depth, const qve::Image& guide, const std::vector<qve::DepthAction>& model);
    // Replaces the regions with those of a stored depth-model blob. Returns
    // false when the blob could not be read whole (or there is no depth to
    // read it for): the regions recovered before the damage are loaded and
    // counted in `recovered`, but depthModelUpdated() is not emitted, so the
    // caller can keep its stored blob. An empty blob changes nothing and
    // returns true.
    bool loadDepthModel(const qve::Image& depth, const qve::Image& guide, const std::vector<uint8_t>& blob,
                        int* recovered = nullptr);
    // The regions at full resolution as a blob; none give no bytes.
    std::vector<uint8_t> serializeModel() const;
    // The regions at full resolution; taken by the main window after
    // depthModelUpdated().
    std::vector<qve::DepthAction> depthModel() const;
    void clearDocument();
    // Regions edited since the model was last taken from the main window or
    // handed to it (Apply): work that a new document would lose.
    bool hasUnappliedEdits() const { return unappliedEdits_ && !baseDepth_.empty(); }
    void resetDepth(const qve::Image& depth);
    void refreshInputDepth(const qve::Image& depth);
    void setSourceImage(const QImage& image);
    void setSourceUnderlay(bool on, double opacity);
    // 0 or less: automatic ("Optimized"); else clamped to 0.1 .. 1.
    void setWorkingScale(double scale);

    // --- Region list, display and history (tools, controls, self-tests) ----
    void recomputeDepth();
    void updateDisplayImage();
    void addRegion(const qve::Image& cover);
    void selectRegion(int index);
    void applySettingsToCurrentRegion();
    void setEffectType(int index);
    void setEffectChoice(int index);
    void deleteCurrentRegion();
    void clearAllRegions();
    void selectWholeCanvas();
    void apply();
    void requestResetFromCues();
    void undo();
    void redo();
    void updateCounter();
    void updateStatus();

    // --- Canvas (positions in canvas pixels) ----------------------------------
    void canvasMousePress(QPoint position, Qt::MouseButton button);
    void canvasMouseRelease(QPoint position, Qt::MouseButton button);
    void canvasMouseDoubleClick(QPoint position);
    void canvasMouseMove(QPoint position);
    void canvasWheel(QPoint position, int angleDeltaY);
    void paintCanvas(QPainter& painter);
    void setTool(int tool);
    void updateOptionRows();
    void zoomAt(double factor, int x, int y);
    void fitView();
    // Working-image pixels and canvas pixels, with the placement of the last
    // paint.
    qve::ImagePoint canvasToImage(QPointF canvas) const;
    QPoint imageToCanvas(qve::ImagePoint image) const;
    int tool() const { return tool_; }
    double zoom() const { return zoom_; }
    QPointF pan() const { return {panX_, panY_}; }
    double displayScale() const { return displayScale_; }
    int brushRegion() const { return brushRegion_; }
    // Runs the modal cross-section dialog; exec() unless a test answers it.
    std::function<int(DepthRulerDialog&)> runRulerDialog;

    void pushAddStep(int index);
    void pushRemoveStep(int index, qve::DepthAction region);
    void pushClearStep(std::vector<qve::DepthAction> list, int index);
    void pushCoverStep(int index, qve::Image earlierCover);
    void pushParamStep(int index, const qve::DepthAction& earlier);
    void updateUndoRedoButtons();

    // --- Reads ---------------------------------------------------------------
    const std::vector<qve::DepthAction>& regions() const { return regions_; }
    int currentIndex() const { return current_; }
    // The settings every new region takes and the current region mirrors
    // (all fields but the cover).
    const qve::DepthAction& currentSettings() const { return settings_; }
    const qve::Image& fullDepth() const { return fullDepth_; }
    const qve::Image& baseDepth() const { return baseDepth_; }
    const qve::Image& result() const { return result_; }
    const qve::Image& selectionMask() const { return selectionMask_; }
    const QImage& displayImage() const { return displayImage_; }
    bool displayValid() const { return displayValid_; }
    double workingScale() const { return workingScale_; }
    double workingScaleSetting() const { return workingScaleSetting_; }
    bool underlayOn() const { return underlayOn_; }
    double underlayOpacity() const { return underlayOpacity_; }
    bool showSelection() const { return showSelection_; }
    UndoStack* history() const { return history_; }

    // --- Self-test methods (the command-line history and panel checks) -----
    // Each works on this editor, appends one report line per finding (a null
    // report keeps only the count) and returns the number of failures.
    int selftestUndoRedo(QString* report);
    int selftestEffectNone(QString* report);
    int selftestPeakScale(QString* report);
    int selftestAdjustRows(QString* report);
    int selftestEffectsCombo(QString* report);
    // Depth as the working map, no source, one Offset region of this cover
    // and one history step.
    void selftestSetInputs(const qve::Image& depth, const qve::Image& cover);
    bool selftestCanUndo() const;

    static constexpr qint64 kHistoryBytes = 536870912;  // 512 MiB of coverages
    static constexpr double kRecomputeWarnPixels = 16000000.0;

signals:
    void sourceUnderlayChanged(bool on, double opacity);
    void depthModelUpdated();
    void resetFromCuesRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DepthEditorTestAccess;

    void buildUi();
    void themeIcons();
    // Shows the current effect's parameter rows and loads them; the rows
    // come with the effect controls.
    void refreshEffectRows();

    double automaticWorkingScale() const;
    void updateWorkingImages();
    // Resamples the base images to w x h (full size when w or h is 0).
    void resampleWorkingImages(int width, int height);
    // The working size kept while regions exist: the covers are at it.
    bool keepWorkingSize(int oldFullWidth, int oldFullHeight) const;
    // Regions at the full size become the document's, at the working size,
    // with a fresh history and nothing selected yet.
    void takeFullSizeRegions(std::vector<qve::DepthAction> list);
    bool workingSizeIsReduced() const;
    std::vector<qve::DepthAction> regionsAtFullSize() const;
    static void spreadCover(const qve::Image& cover, int32_t width, int32_t height, qve::Image& out);
    void zeroSelectionMask();
    // After the working images were resampled from a working size of
    // oldWidth x oldHeight: the regions follow the new size, and a history
    // recorded at the old one is dropped.
    void followWorkingSize(int oldWidth, int oldHeight);
    void resetGizmo();
    void resetCanvasState();
    // Zoom 1, no pan, not panning.
    void resetView();
    void repaintCanvas();
    // The toolbar buttons and the canvas take no focus, so a value typed
    // into a box is not finished by clicking them. Every operation that may
    // change the current region or the list first finishes it here, so it
    // lands in the region it was typed for.
    void commitTypedValue();

    // The self-tests' starting point: depth as the working map, no source,
    // no regions, nothing selected, an empty history, the result fresh.
    void selftestLoadInputs(const qve::Image& depth);
    // The self-tests' view of the region list and its result, as an undo
    // must restore it.
    QString selftestSignature() const;
    QString selftestRowSignature() const;

    // Canvas tools.
    void closeOutline();
    void beginBrushStroke(qve::ImagePoint q);
    void stampBrush(qve::ImagePoint c);
    void endBrushStroke();
    void initGizmoFromSelection();
    int gizmoHandleAt(QPoint p) const;
    void applyGizmoTransform(bool recompute);
    void commitGizmo();
    // The release of a gizmo drag: the moved region's effect comes back and
    // the change is recorded.
    void endGizmoDrag();
    // Ends a brush stroke or gizmo drag under way as its release would, so
    // that the history and the region list only ever see committed
    // gestures; what the mouse does until its release is then ignored.
    void finishGesture();
    void measureWithRuler(qve::ImagePoint end);
    void layoutView();
    void paintGizmo(QPainter& painter) const;
    void paintStrokePreview(QPainter& painter) const;
    void paintOutline(QPainter& painter) const;
    void releaseLevelSlider();

    // Controls.
    struct SliderRow {
        QLabel* label = nullptr;
        QSlider* slider = nullptr;
        QLineEdit* box = nullptr;
    };
    SliderRow addSliderRow(QWidget* parent, QBoxLayout* layout, const QString& text, int minimum, int maximum,
                           int initial, double scale, int decimals,
                           std::function<double(int)> mapping = {}, std::function<int(double)> inverse = {});
    QToolButton* makeToolButton(QWidget* parent, const char* svg, int size, const QString& tooltip,
                                bool checkable);
    // Presses, moves and releases of a setting slider apply once per drag.
    void wireSettingSlider(QSlider* slider, std::function<void(int)> setter);
    void loadRegionRow();
    void showRow(const SliderRow& row, bool shown);
    void onResizeSettled();
    void applyRegionsUnderWaitCursor();

    // History closures' shared parts.
    void takeRegionOut(int index, qve::DepthAction& into);
    void putRegionBack(int index, qve::DepthAction& from);
    void afterHistoryStep(int index);
    // The brush run follows its region, not its index, through the list's
    // changes.
    void regionRemoved(int index);
    void regionInserted(int index);

    // Document.
    std::vector<qve::DepthAction> regions_;
    int current_ = -1;
    qve::Image fullDepth_;
    qve::Image fullGuide_;
    qve::Image baseDepth_;
    qve::Image baseGuide_;
    qve::Image result_;
    qve::Image selectionMask_;
    qve::Image liftedResult_;
    double workingScaleSetting_ = 0.0;
    double workingScale_ = 1.0;
    QImage sourceImage_;
    QImage underlayImage_;
    bool underlayOn_ = false;
    double underlayOpacity_ = 0.7;
    bool underlaySync_ = false;
    QImage displayImage_;
    bool displayValid_ = false;
    bool showSelection_ = true;
    UndoStack* history_ = nullptr;
    // See hasUnappliedEdits: set by every step of the history and by a
    // reset from cues, cleared where the editor and the document agree.
    bool unappliedEdits_ = false;

    // The current settings: a region's feather, grow, type, p1..p6,
    // gradient and amount; the cover stays empty.
    qve::DepthAction settings_;
    float tolerance_ = 0.1f;
    bool syncingControls_ = false;
    bool sliderDragging_ = false;
    bool applyPending_ = false;

    // Which full-resolution model this editor last took from the main window
    // or handed to it, so that reopening a hidden editor on that same model
    // keeps the edits made since. mutable: depthModel() is the hand-over.
    std::optional<uint64_t> takenModelPrint_;
    mutable std::optional<uint64_t> handedModelPrint_;

    // Canvas tool state.
    int tool_ = kToolLasso;
    std::vector<qve::ImagePoint> outline_;
    bool outlineActive_ = false;
    qve::ImagePoint outlineAnchor_;
    qve::ImagePoint hover_;
    bool hoverValid_ = false;
    double brushLevel_ = 0.5;
    int brushSize_ = 64;
    double brushSoftness_ = 0.5;
    double brushOpacity_ = 1.0;
    int brushRegion_ = -1;
    bool strokeActive_ = false;
    qve::ImagePoint lastStamp_;
    qve::Image strokeMask_;
    qve::Image strokeStartCover_;
    int strokeBounds_[4] = {0, 0, -1, -1};
    qve::ImagePoint rulerStart_;
    qve::ImagePoint rulerEnd_;
    bool rulerShown_ = false;
    double displayScale_ = 1.0;
    int originX_ = 0;
    int originY_ = 0;
    int drawnWidth_ = 0;
    int drawnHeight_ = 0;
    double zoom_ = 1.0;
    double panX_ = 0.0;
    double panY_ = 0.0;
    bool panning_ = false;
    QPoint lastPan_;

    // Transform gizmo state the canvas tools keep (none while idle).
    int gizmoHandle_ = 0;
    qve::Image gizmoStartCover_;
    bool gizmoValid_ = false;
    double gizmoCentreX_ = 0.0, gizmoCentreY_ = 0.0;
    double gizmoHalfW_ = 1.0, gizmoHalfH_ = 1.0;
    double gizmoOffsetX_ = 0.0, gizmoOffsetY_ = 0.0;
    double gizmoAngle_ = 0.0;
    double gizmoScaleX_ = 1.0, gizmoScaleY_ = 1.0;
    qve::ImagePoint gizmoPress_;
    double gizmoPressAngle_ = 0.0;

    // Controls.
    std::vector<ThemedToolButton> themedButtons_;
    DepthCanvas* canvas_ = nullptr;
    std::vector<QToolButton*> toolButtons_;
    QToolButton* wholeCanvasButton_ = nullptr;
    QToolButton* overlayButton_ = nullptr;
    QToolButton* sourceButton_ = nullptr;
    QToolButton* zoomOutButton_ = nullptr;
    QToolButton* fitButton_ = nullptr;
    QToolButton* zoomInButton_ = nullptr;
    QWidget* optionsRow_ = nullptr;
    QWidget* toleranceBlock_ = nullptr;
    QWidget* sourceBlock_ = nullptr;
    SliderRow toleranceRow_, sourceRow_;
    SliderRow featherRow_, growRow_, amountRow_;
    QWidget* brushRow_ = nullptr;
    SliderRow brushSizeRow_, softnessRow_, opacityRow_, levelRow_;
    QComboBox* effectCombo_ = nullptr;
    SliderRow mainRow_, secondRow_;
    QComboBox* modeCombo_ = nullptr;
    QWidget* histogramRow1_ = nullptr;
    QWidget* histogramRow2_ = nullptr;
    SliderRow shadowsRow_, midtonesRow_, highlightsRow_, lowRow_, highRow_;
    QWidget* directionRow_ = nullptr;
    GradientAngleDial* dial_ = nullptr;
    QLineEdit* directionBox_ = nullptr;
    QWidget* contourRow_ = nullptr;
    SliderRow peakRow_, smoothnessRow_;
    QWidget* posterizeRow_ = nullptr;
    SliderRow levelsRow_;
    QLabel* counterLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QToolButton* firstButton_ = nullptr;
    QToolButton* previousButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    QToolButton* lastButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QToolButton* undoButton_ = nullptr;
    QToolButton* redoButton_ = nullptr;
    QComboBox* resolutionCombo_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
};
