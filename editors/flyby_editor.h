// The "Flyby Interactive Editor": the window in which the user shapes the
// document's flyby as a 2.5D path over the image or as a 3D flight. It owns
// the path document, hands every edit to the main window as the whole
// regenerated script (applyRequested), keeps the undo history and the
// status line, and offers the new, file, conversion and preview commands.
// It renders and plays nothing itself. Image positions are source-image
// pixels; 3D positions are scene units (the image 1 high).
#pragma once

#include "app/tool_buttons.h"
#include "editors/flyby_canvas.h"
#include "editors/flyby_history.h"
#include "editors/flyby_path_model.h"
#include "editors/flyby_plan_view.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSpinBox;
class QScrollArea;
class QSplitter;
class QToolButton;
class QVBoxLayout;

class FlybyEditor : public QDialog {
    Q_OBJECT
public:
    // One opt-in option row: the check box says whether the point sets it.
    struct OptRow {
        QCheckBox* check = nullptr;
        QSlider* slider = nullptr;
        QLineEdit* edit = nullptr;
        double scale = 1.0;
        double defaultValue = 0.0;
    };
    // The rows of the "3D waypoint" group, each writing one camera field.
    enum Panel3dRow { CamX, CamY, CamZ, LookX, LookY, LookZ, Fov, Roll, Frames, Ease, Hold, Panel3dRowCount };
    // The rows of the "3D scene" group, each writing one flight value.
    enum SceneRow { Structure3d, StructureDepth, StarDepth, Thickness, Samples, StarPlane, StarSpread, StarFloat,
                    FocusBlur, BlurOnset, SceneRowCount };

    explicit FlybyEditor(QWidget* parent = nullptr);

    // What the main window calls when it opens the editor, in this order.
    void setBackdrop(const QImage& image, int width, int height);
    void setScriptText(const QString& text, bool fromText);
    void setFrameSize(int width, int height);
    void setOngoingWiggle(bool on);
    void setWiggle(double angle, double amplitude, bool ongoing);
    void setContinuousLoop(bool on);
    void setOccupancy(const FlybyOccupancy& occupancy);
    FlybyOccupancy occupancy() const;
    void refreshUnits();

    QString buildScript(int first, bool withComments, int last) const;
    QString fullScript() const;
    QString scriptForEditor();

    // The model operations of the canvas and depth view signals.
    void applyWiggleToCanvas();
    void canvasTo3d();
    void syncCanvasFrom3d();
    qve::FlightPath windowedFlight(int first, int last) const;
    void addWaypointAt(double x, double y);
    void moveAimTo(double x, double y);
    void deleteWaypoint(int index);
    void showWaypointsChanged();
    void copyWiggleOptions(bool toArrival);
    void insertWaypointOnSegment(int segment, double t, double x, double y);

    void loadPointPanel(int index);
    void updateModeUi();
    void loadPanel3d(int index);
    // Writes the one edited row into the selected camera, then the aim guard.
    void applyPanel3d(Panel3dRow row);

    void refreshStatus();
    void propagateEdit();
    void commitUndoState(const QString& label);
    FlybyEditorSnapshot snapshot() const;
    void onUndo();
    void onRedo();
    void updateUndoButtons();

    // Reads for the main window's side and the tests.
    const FlybyPath& document() const { return path_; }
    const QString& lastFile() const { return lastFile_; }
    FlybyCanvas* canvas() const { return canvas_; }
    FlybyPlanView* planView() const { return planView_; }
    FlybyHistory& history() { return history_; }
    QString statusText() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Self-test methods run by the command-line checks: failures counted,
    // findings appended to the report (which may be null).
    int selftestUndoRedo(QString* report);
    int selftestFields3d(int waypoint, QString* report);
    int selftestInteraction3d(QString* report);

signals:
    void applyRequested(const QString& script, bool play);
    void previewFromHereRequested(const QString& script, int first);
    void sccRequested();
    void switchToScriptRequested();
    void pauseRequested();
    void stopRequested();
    void loopToggled(bool on);
    void ongoingWiggleToggled(bool on);
    void convertToScriptRequested(const QString& script);
    void fileUsed(const QString& path);
    void exportRequested();
    void previewScaleChanged(int percent);

public slots:
    void onSelectionChanged(int index);
    void onModelChanged();
    void onPropsEdited();
    void onNew();
    void onNew3DFlight();
    void onDeletePoint();
    void onPlay();
    void onPlayPointPreview();
    void onPlayPointPreviewSettings();
    void onLoadFile();
    void onSaveFile();
    void onConvertToScript();

private:
    void buildToolbar(QWidget* row, QHBoxLayout* layout);
    void buildPointGroup(QWidget* host, QVBoxLayout* layout);
    void buildPanel3d(QWidget* host, QVBoxLayout* layout);
    OptRow makeOptRow(QVBoxLayout* layout, QWidget* parent, const QString& label, double min, double max,
                      double step, int decimals, double defaultValue, const QString& tooltip);
    void applySceneRow(SceneRow row);
    void selectPointAt(int index);
    // The side panel's width: 370, or what the widest of its panels needs
    // when more, whatever it shows now, so the canvas beside it keeps its
    // place while points are added, selected and edited.
    void fitSidePanel();
    // What the rows need with every row that some point or mode shows
    // shown at once.
    int widestRowsWidth();
    // The point with the point panel's values written over it.
    FlybyPoint panelValues(FlybyPoint p) const;
    void restore(const FlybyEditorSnapshot& snap);
    bool scriptLoading() const { return history_.isLoading(); }
    int imageWidth() const;
    int imageHeight() const;
    // The document's script as the history holds it (a text the reader
    // could not hold whole stays as read until an edit replaces it).
    QString documentScript() const;

    FlybyCanvas* canvas_ = nullptr;
    QSpinBox* fpsBox_ = nullptr;
    QComboBox* previewScaleBox_ = nullptr;
    QLabel* pointHeader_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QGroupBox* pointGroup_ = nullptr;
    QToolButton* convertButton_ = nullptr;
    QToolButton* converterButton_ = nullptr;
    QComboBox* actionBox_ = nullptr;
    QSlider* framesSlider_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QSlider* warpSlider_ = nullptr;
    QComboBox* easeBox_ = nullptr;
    QSpinBox* holdBox_ = nullptr;
    OptRow rollRow_;
    QGroupBox* duringGroup_ = nullptr;
    QGroupBox* arrivalGroup_ = nullptr;
    QToolButton* copyUpButton_ = nullptr;
    QToolButton* copyDownButton_ = nullptr;
    OptRow duringRows_[4];
    OptRow arrivalRows_[4];
    QToolButton* pointPreviewButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    bool panelLoading_ = false;
    // The point panel as loadPointPanel filled it: an edit writes only the
    // fields whose controls differ from it.
    FlybyPoint panelShown_;
    int panelShownIndex_ = -1;
    double wiggleAngle_ = 0.0, wiggleAmplitude_ = 0.0;
    bool ongoingWiggle_ = false;
    FlybyPath path_;
    bool flightReadFailed_ = false;
    FlybyPlanView* planView_ = nullptr;
    QGroupBox* waypointGroup_ = nullptr;
    QGroupBox* sceneGroup_ = nullptr;
    QLabel* header3d_ = nullptr;
    QSlider* waypointSliders_[9] = {};
    QComboBox* ease3dBox_ = nullptr;
    QSpinBox* hold3dBox_ = nullptr;
    QSlider* sceneSliders_[SceneRowCount] = {};
    std::vector<std::function<void()>> unitRefreshers_;
    std::vector<ThemedToolButton> buttons_;
    QToolButton* newArrow_ = nullptr;
    QToolButton* navButtons_[4] = {};
    QWidget* navSpacer_ = nullptr;
    QWidget* navHost_ = nullptr;
    QWidget* header2dRow_ = nullptr;
    QWidget* header3dRow_ = nullptr;
    QHBoxLayout* header2dLayout_ = nullptr;
    QHBoxLayout* header3dLayout_ = nullptr;
    QToolButton* loopButton_ = nullptr;
    QToolButton* wiggleButton_ = nullptr;
    QToolButton* undoButton_ = nullptr;
    QToolButton* redoButton_ = nullptr;
    QSplitter* splitter_ = nullptr;
    static constexpr int kSidePanelWidth = 370;
    QWidget* sidePanel_ = nullptr;
    QScrollArea* sideScroll_ = nullptr;
    // The widest rows measured under the current style; 0: to be measured.
    int widestRows_ = 0;
    bool measuringRows_ = false;
    QString lastFile_;
    FlybyHistory history_;
};
